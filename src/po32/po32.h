// PO-32 commands. Each answers its request exactly once, on the calling thread
// (the main context): raw little-endian f32 samples, JSON, or a JSON string error.
#pragma once

#include "shell/shell.h"

namespace kestrine::po32 {

void po32_render_kit(shell::Request& req);
void po32_render_instrument(shell::Request& req);
void po32_render_pattern(shell::Request& req);
void po32_render_snapshot(shell::Request& req);
void po32_synth_hit(shell::Request& req);
void po32_parse_mtdrum(shell::Request& req);
void po32_decode_transfer(shell::Request& req);
void po32_decode_takes(shell::Request& req);

}  // namespace kestrine::po32
