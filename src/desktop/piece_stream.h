// Streams that hand each read at most a given number of bytes.
#pragma once

#include <gio/gio.h>

#include <cstddef>

namespace kestrine::desktop {

// Takes a reference to `bytes`. Reads are pollable and never block.
GInputStream* piece_stream_new(GBytes* bytes, std::size_t piece);

// Reads `base` a piece of at most `piece` bytes at a time. Takes `base`.
GInputStream* piece_filter_new(GInputStream* base, std::size_t piece);

}  // namespace kestrine::desktop
