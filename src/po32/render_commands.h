// Rendering kits, single sounds, patterns and whole snapshots as PO-32 transfer audio.
// Each render builds the byte image in a 64 KiB buffer with pocketwire's packet layer and
// modulates it; every failure is one plain text naming the failing step.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "po32/args.h"
#include "pocketwire.h"
#include "shell/shell.h"

namespace kestrine::po32 {

inline constexpr std::size_t kRenderBufferBytes = 65536;
// Rates above this are refused before anything is allocated (the user interface sends 44,100).
inline constexpr std::uint32_t kMaxRenderRate = 384000;

// A byte image, or the text of the first failure.
using ImageResult = common::Result<std::vector<std::uint8_t>, std::string>;

// Samples, or the text of the first failure.
using RenderResult = common::Result<std::vector<float>, std::string>;

// 1 + round(clamp(m, 0, 1) x 254), halves away from zero: 1..255.
std::uint8_t morph_byte(float morph);
// The morph word (low byte 0x80, high byte the morph byte) as it travels, little-endian.
std::uint16_t morph_word(float morph);

// Pattern record of one pattern input, or the text of the first bad step.
std::optional<pw_pattern_record> build_pattern_record(std::uint8_t pattern_number, const std::vector<StepInput>& steps,
                                                  std::string& error);

ImageResult kit_image(const std::vector<InstrumentPatch>& instruments);
ImageResult instrument_image(std::uint8_t instrument, const Params& left, const Params& right,
                             std::optional<float> morph);
ImageResult pattern_image(std::uint8_t pattern_number, const std::vector<StepInput>& steps, std::uint8_t tempo,
                          std::uint8_t swing_times12, std::optional<float> morph);
ImageResult snapshot_image(const std::vector<InstrumentPatch>& instruments, const std::vector<PatternInput>& patterns,
                           std::uint8_t tempo, std::uint8_t swing_times12,
                           const std::optional<std::vector<std::uint8_t>>& pattern_chain);

RenderResult render_kit(std::uint32_t sample_rate, const std::vector<InstrumentPatch>& instruments);
RenderResult render_instrument(std::uint32_t sample_rate, std::uint8_t instrument, const Params& left,
                               const Params& right, std::optional<float> morph);
RenderResult render_pattern(std::uint32_t sample_rate, std::uint8_t pattern_number, const std::vector<StepInput>& steps,
                            std::uint8_t tempo, std::uint8_t swing_times12, std::optional<float> morph);
RenderResult render_snapshot(std::uint32_t sample_rate, const std::vector<InstrumentPatch>& instruments,
                             const std::vector<PatternInput>& patterns, std::uint8_t tempo,
                             std::uint8_t swing_times12, const std::optional<std::vector<std::uint8_t>>& pattern_chain);

// Answers the request with the samples as raw little-endian f32, or with the failure text.
void render_response(shell::Request& req, RenderResult result);

}  // namespace kestrine::po32
