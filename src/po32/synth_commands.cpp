#include "po32/po32.h"

namespace kestrine::po32 {

void po32_synth_hit(shell::Request& req) { req.resolver.reject_text("po32_synth_hit is not available in this build yet"); }

void po32_parse_mtdrum(shell::Request& req) { req.resolver.reject_text("po32_parse_mtdrum is not available in this build yet"); }

}  // namespace kestrine::po32
