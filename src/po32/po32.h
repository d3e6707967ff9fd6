// PO-32 commands. Each reads its request, then does its work and answers exactly once on
// the blocking pool (or at once when the request has no runtime): raw little-endian f32
// samples, JSON, or a JSON string error.
//
// The decode commands take their samples either as the JSON arguments of their record
// ({samples, sampleRate} / {takes: [...]}) or as a raw body of little-endian f32 samples
// with the request header `po32-sample-rate`. In the raw form `po32_decode_takes` carries
// only the newest take: the header `po32-takes` names earlier takes by the ids its replies
// gave (`takeId`), so a capture sends each take once; an empty body without the rate
// header merges the named takes alone. `po32_decode_transfer` with the header
// `po32-keep-take` keeps the take its recovering reader read (when it ran and found
// packets) and adds its `takeId` (or null) after the transfer's fields. A name no longer
// kept fails with "take {id} is no longer kept"; the caller then sends its takes again.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "shell/shell.h"

struct pw_take;

namespace kestrine::po32 {

// Takes kept by id between raw decode calls; managed application state.
struct KeptTakes {
  std::mutex mutex;
  std::map<std::uint32_t, std::shared_ptr<const pw_take>> items;  // freed with pw_take_free
  std::uint32_t last = 0;
};

// A capture holds a few takes; older ones go first when more arrive.
inline constexpr std::size_t kMaxKeptTakes = 16;

void po32_render_kit(shell::Request& req);
void po32_render_instrument(shell::Request& req);
void po32_render_pattern(shell::Request& req);
void po32_render_snapshot(shell::Request& req);

// How a render command answers with its samples (at their rate). The render commands answer
// with render_response; the window's transport keeps the samples as well, to play by a token.
using RenderAnswer = std::function<void(shell::Request& req, std::vector<float> samples, std::uint32_t sample_rate)>;

// The four render commands above, answering their samples through `answer` (a failure is
// answered as above).
void po32_render_kit(shell::Request& req, RenderAnswer answer);
void po32_render_instrument(shell::Request& req, RenderAnswer answer);
void po32_render_pattern(shell::Request& req, RenderAnswer answer);
void po32_render_snapshot(shell::Request& req, RenderAnswer answer);
// A render reply's body: the samples as little-endian f32, copied once.
shell::Bytes sample_body(const std::vector<float>& samples);
void po32_synth_hit(shell::Request& req);
void po32_parse_mtdrum(shell::Request& req);
void po32_decode_transfer(shell::Request& req);
void po32_decode_takes(shell::Request& req);

}  // namespace kestrine::po32
