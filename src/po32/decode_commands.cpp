#include "po32/po32.h"

namespace kestrine::po32 {

void po32_decode_transfer(shell::Request& req) { req.resolver.reject_text("po32_decode_transfer is not available in this build yet"); }

void po32_decode_takes(shell::Request& req) { req.resolver.reject_text("po32_decode_takes is not available in this build yet"); }

}  // namespace kestrine::po32
