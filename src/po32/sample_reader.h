// Streaming reader of the decode commands' arguments. A 40 s take is tens of megabytes
// of JSON numbers, so the samples go from the request's body text straight into floats
// without a JSON tree. The reader is as strict as the shell's argument readers and fails
// with the same texts: "invalid args `{key}` for command `{command}`: {reason}".
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.h"

namespace kestrine::po32 {

// One PO-32 recording.
struct TakeInput {
  std::vector<float> samples;
  float sampleRate = 0.0f;
};

// Room reserved before any value is seen; the lists grow as values arrive.
inline constexpr std::size_t kSampleReserve = 262144;
inline constexpr std::size_t kTakeReserve = 32768;

// {samples, sampleRate} of `po32_decode_transfer`, read from `req.json_body`.
std::optional<TakeInput> read_take_args(const shell::Request& req, std::string& error);

// {takes: [TakeInput...]} of `po32_decode_takes`, read from `req.json_body`.
std::optional<std::vector<TakeInput>> read_takes_arg(const shell::Request& req, std::string& error);

// Reads a JSON array of numbers as floats from `text` (the whole text must be the array,
// white space around it allowed). Returns the reason text of the first problem, or an
// empty string. Exposed for the ingest benchmark and tests.
std::string read_sample_array(std::string_view text, std::vector<float>& out);

}  // namespace kestrine::po32
