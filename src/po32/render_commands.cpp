#include "po32/po32.h"

namespace kestrine::po32 {

void po32_render_kit(shell::Request& req) { req.resolver.reject_text("po32_render_kit is not available in this build yet"); }

void po32_render_instrument(shell::Request& req) { req.resolver.reject_text("po32_render_instrument is not available in this build yet"); }

void po32_render_pattern(shell::Request& req) { req.resolver.reject_text("po32_render_pattern is not available in this build yet"); }

void po32_render_snapshot(shell::Request& req) { req.resolver.reject_text("po32_render_snapshot is not available in this build yet"); }

}  // namespace kestrine::po32
