// Argument records of the PO-32 commands and their readers.
//
// Each record is a JSON object with camelCase keys (unknown keys ignored, a repeated key
// refused) or a JSON array of its values in key order, where a trailing morph may be
// left out. A reader fails with the shell's argument error for its key:
// "invalid args `{key}` for command `{command}`: {reason}".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pocketwire.h"
#include "shell/shell.h"

namespace kestrine::po32 {

inline constexpr std::size_t kParamCount = PW_PARAMS_COUNT;

// Parameter names in the order they travel (patch payload, array form, synthesiser).
inline constexpr std::array<std::string_view, kParamCount> kParamNames = {
    "oscWave", "oscFreq", "oscAtk",  "oscDcy",  "modMode", "modRate", "modAmt",
    "nfilMod", "nfilFrq", "nfilQ",   "nenvMod", "nenvAtk", "nenvDcy", "mix",
    "distAmt", "eqFreq",  "eqGain",  "level",   "oscVel",  "nVel",    "modVel"};

// The 21 sound parameters of one side of a voice, nominally 0..1, in kParamNames order:
// pocketwire's own record, so it passes to the library as is.
using Params = ::pw_params;

struct InstrumentPatch {
  std::uint8_t instrument = 0;  // valid 1..16, checked by the renderers
  Params left{};
  Params right{};
  std::optional<float> morph;
};

struct StepInput {
  std::uint8_t step = 0;        // valid 0..15
  std::uint8_t instrument = 0;  // valid 1..16
  std::uint8_t fillRate = 0;    // valid 0..15; 0 and 1 both mean 1
  bool accent = false;
  std::optional<float> morph;
};

struct PatternInput {
  std::uint8_t patternNumber = 0;  // valid 0..15
  std::vector<StepInput> steps;
};

// One PO-32 recording: mono samples and their rate.
struct TakeInput {
  std::vector<float> samples;
  float sampleRate = 0.0f;
};

// Required arguments: nullopt on failure, with the shell's argument error in `error`.
std::optional<std::vector<InstrumentPatch>> read_instruments_arg(const shell::Request& req, std::string_view key,
                                                                 std::string& error);
std::optional<Params> read_params_arg(const shell::Request& req, std::string_view key, std::string& error);
std::optional<std::uint8_t> read_u8_arg(const shell::Request& req, std::string_view key, std::string& error);
std::optional<std::vector<StepInput>> read_step_inputs(const shell::Request& req, std::string_view key,
                                                       std::string& error);
std::optional<std::vector<PatternInput>> read_pattern_inputs_arg(const shell::Request& req, std::string_view key,
                                                                 std::string& error);

// {samples, sampleRate} of `po32_decode_transfer`, samples first.
std::optional<TakeInput> read_take_args(const shell::Request& req, std::string& error);
// {takes: [TakeInput...]} of `po32_decode_takes`.
std::optional<std::vector<TakeInput>> read_takes_arg(const shell::Request& req, std::string& error);

// Optional arguments (absent or null allowed): the outer optional is empty on failure,
// the inner one when no value was given.
std::optional<std::optional<float>> read_morph_arg(const shell::Request& req, std::string_view key,
                                                   std::string& error);
std::optional<std::optional<std::vector<std::uint8_t>>> read_pattern_chain_arg(const shell::Request& req,
                                                                               std::string_view key,
                                                                               std::string& error);

// Value readers under the argument readers: they return the reader's reason text only
// (the argument readers wrap it with invalid_args).
std::optional<Params> read_params_value(const shell::Json& value, std::string& reason);

}  // namespace kestrine::po32
