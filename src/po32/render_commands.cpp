/*
 * Runs each render as a chain of steps that stops at the first failure and hands that step's text
 * on as the result. The image functions check their input and append packets through an
 * ImageBuilder, modulate turns the finished bytes into float samples, and the render functions
 * join the two after checking the rate. Above them, the request functions read arguments, render,
 * and pass the outcome to answer, which sends the samples or the error itself or gives the samples
 * to a callback. Nothing is shared between renders: each image function has its own builder and
 * error string.
 */
#include "po32/render_commands.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "po32/po32.h"

namespace kestrine::po32 {

namespace {

std::string status_text(std::string_view what, int status) {
  return std::string(what) + " failed (status " + std::to_string(status) + ")";
}

// The buffer holds the longest result: two characters of prefix, four hex digits for a 16-bit
// value and the terminating zero make 7 of its 8 bytes.
std::string tag_text(std::uint16_t tag) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%04x", tag);
  return buf;
}

// The packet builder over the render's 64 KiB buffer.
class ImageBuilder {
 public:
  // The builder writes into buffer_, so the vector gets its full size first and is not resized
  // until finish. Declaring buffer_ before builder_ keeps that order of construction.
  ImageBuilder() : buffer_(kRenderBufferBytes) { pw_builder_init(&builder_, buffer_.data(), buffer_.size()); }

  // Appends one side of one sound; the callers pass side 0 for left and 1 for right. The error
  // text is set only when false is returned, and a failed packet ends the whole image because
  // every caller gives up at once.
  bool append_patch(std::uint8_t instrument, std::uint32_t side, const Params& params, std::string& error) {
    pw_patch_record record{};
    record.instrument = instrument;
    record.side = side;
    // The length comes from the record's array, so Params::values must hold at least that many
    // bytes in the same layout. A change to either array has to be made in both.
    std::memcpy(record.values, params.values, sizeof record.values);
    pw_packet packet;
    int status = pw_packet_encode(PW_TAG_PATCH, &record, &packet);
    if (status != PW_OK) {
      error = status_text("packet_encode", status);
      return false;
    }
    status = pw_builder_append(&builder_, &packet);
    if (status != PW_OK) {
      error = status_text("builder_append", status);
      return false;
    }
    return true;
  }

  // The record arrives as an untyped pointer, so the compiler cannot check that it fits the tag.
  // Callers must pair them: PW_TAG_KNOB with pw_knob_record, PW_TAG_PATTERN with
  // pw_pattern_record, PW_TAG_STATE with pw_state_record.
  bool append_packet(std::uint16_t tag, const void* record, std::string& error) {
    pw_packet packet;
    int status = pw_packet_encode(tag, record, &packet);
    if (status != PW_OK) {
      error = status_text("packet_encode(tag " + tag_text(tag) + ")", status);
      return false;
    }
    status = pw_builder_append(&builder_, &packet);
    if (status != PW_OK) {
      error = status_text("builder_append(tag " + tag_text(tag) + ")", status);
      return false;
    }
    return true;
  }

  // Both sides, the pitch knob at its centre, and the morph knob when a morph is given.
  bool append_instrument(const InstrumentPatch& patch, std::string& error) {
    if (patch.instrument < 1 || patch.instrument > 16) {
      error = "instrument " + std::to_string(patch.instrument) + " out of range (1..16)";
      return false;
    }
    // The left side goes first, and the short circuit means the right side is not tried once the
    // left has failed, so the error keeps the first cause.
    if (!append_patch(patch.instrument, 0, patch.left, error) || !append_patch(patch.instrument, 1, patch.right, error))
      return false;
    pw_knob_record pitch{patch.instrument, PW_KNOB_PITCH, PW_PITCH_CENTRE};
    if (!append_packet(PW_TAG_KNOB, &pitch, error)) return false;
    // Without a morph no morph packet is sent at all, so an instrument takes three packets, or
    // four with a morph.
    if (patch.morph) {
      pw_knob_record morph{patch.instrument, PW_KNOB_MORPH, morph_byte(*patch.morph)};
      if (!append_packet(PW_TAG_KNOB, &morph, error)) return false;
    }
    return true;
  }

  // Ends the image and gives its bytes away. The builder is spent afterwards, since the buffer it
  // wrote into has been moved out; each image function calls this last.
  ImageResult finish() {
    std::uint64_t total = 0;
    const int status = pw_builder_finish(&builder_, &total);
    if (status != PW_OK) return status_text("builder_finish", status);
    // Cuts the buffer from its full 64 KiB to the bytes actually written, because modulate takes
    // the image length from the vector's size.
    buffer_.resize(total);
    // The explicit move is needed because buffer_ is a member: a plain return would copy the whole
    // image.
    return std::move(buffer_);
  }

 private:
  std::vector<std::uint8_t> buffer_;
  pw_builder builder_{};
};

ImageResult failed(std::string error) { return error; }

// Leaves the pattern chain empty with length zero, since the record starts zeroed. Both callers
// fill in chain and chain_length, and may replace morph words, before they append the record.
pw_state_record default_state(std::uint8_t tempo, std::uint8_t swing_times12) {
  pw_state_record state{};
  pw_fill_morph_default(state.morph, 16);
  state.tempo = tempo;
  state.swing_times12 = swing_times12;
  return state;
}

// Passes a failed image's text through unchanged, so callers can nest the image call directly. The
// sample buffer grows with the rate, which is why refuse_rate must have run before this.
RenderResult modulate(ImageResult built, std::uint32_t sample_rate) {
  if (!built) return built.take_error();
  const std::vector<std::uint8_t>& image = built.value();
  const std::uint64_t n = pw_render_sample_count(image.size(), sample_rate);
  // A count of zero is taken as a failure, so a successful render has at least one sample.
  if (n == 0) return std::string("render_sample_count returned 0");
  std::vector<float> samples(n);
  const int status = pw_render_dpsk_f32(image.data(), image.size(), sample_rate, samples.data(), n);
  if (status != PW_OK) return status_text("render_dpsk_f32", status);
  return samples;
}

// The sense is inverted: an empty optional means the rate may be used, a value is the finished
// failure to return. A rate of exactly 384000 passes and 384001 is refused.
std::optional<RenderResult> refuse_rate(std::uint32_t sample_rate) {
  if (sample_rate <= kMaxRenderRate) return std::nullopt;
  return RenderResult("unsupported sample rate: " + std::to_string(sample_rate));
}

}  // namespace

// The result is never 0. For example, 0 gives 1, 0.25 gives 63.5, rounded to 64, so 65, and 1
// gives 255. Clamping comes before the conversion to int, because converting NaN or a value beyond
// int's range is undefined.
std::uint8_t morph_byte(float morph) {
  float m = morph > 0.0f ? morph : 0.0f;  // NaN counts as 0
  if (m > 1.0f) m = 1.0f;
  const float r = std::round(m * 254.0f);
  return static_cast<std::uint8_t>(1 + (r > 254.0f ? 254 : static_cast<int>(r)));
}

// The byte is shifted into the high half and 0x80 fills the low half, so a morph of 0 gives 0x0180
// and a morph of 1 gives 0xFF80.
std::uint16_t morph_word(float morph) { return static_cast<std::uint16_t>(0x80u | (morph_byte(morph) << 8)); }

// Checks and writes the steps one at a time in the given order, so the error names the first bad
// step. An empty step list is accepted and yields the record as pw_pattern_init left it.
std::optional<pw_pattern_record> build_pattern_record(std::uint8_t pattern_number, const std::vector<StepInput>& steps,
                                                  std::string& error) {
  if (pattern_number > 15) {
    error = "pattern_number out of range (0..15)";
    return std::nullopt;
  }
  pw_pattern_record record;
  pw_pattern_init(&record, pattern_number);
  // One flag per lane and step, used to catch a second sound in a place that is already filled.
  std::array<std::array<bool, 16>, 4> taken{};
  for (const StepInput& in : steps) {
    if (in.step > 15) {
      error = "step " + std::to_string(in.step) + " out of range (0..15)";
      return std::nullopt;
    }
    if (in.instrument == 0 || in.instrument > 16) {
      error = "instrument " + std::to_string(in.instrument) + " out of range (1..16)";
      return std::nullopt;
    }
    // Only the upper bound is refused; a rate of 0 is accepted and becomes 1 when the trigger is
    // set below.
    if (in.fillRate > 15) {
      error = "fill_rate " + std::to_string(in.fillRate) + " out of range (1..15)";
      return std::nullopt;
    }
    // Instruments four apart share a lane: 1, 5, 9 and 13 fall in lane 0, and 6 gives (6 - 1) % 4
    // = 1. The range check above must come first, because instrument 0 would wrap around and land
    // in lane 3.
    const unsigned lane = (in.instrument - 1u) % 4u;
    // This also refuses the same instrument listed twice on one step. The text counts lanes from 1
    // but steps from 0, as the input does.
    if (taken[lane][in.step]) {
      error = "two sounds in lane " + std::to_string(lane + 1) + " on step " + std::to_string(in.step) +
              " (lane is monophonic)";
      return std::nullopt;
    }
    taken[lane][in.step] = true;
    int status = pw_set_trigger(&record, in.step, in.instrument, in.fillRate < 2 ? 1 : in.fillRate);
    if (status != PW_OK) {
      error = status_text("set_trigger", status);
      return std::nullopt;
    }
    if (in.accent) {
      status = pw_set_accent(&record, in.step, 1);
      if (status != PW_OK) {
        error = status_text("set_accent", status);
        return std::nullopt;
      }
    }
    // Morph words lie lane by lane, 16 steps each, so lane 1 at step 3 is entry 19. Steps without
    // a morph keep the word that pw_pattern_init put there.
    if (in.morph) record.morph[lane * 16 + in.step] = morph_word(*in.morph);
  }
  return record;
}

// Instruments are appended in the order given, with no check for repeats: one listed twice is sent
// twice.
ImageResult kit_image(const std::vector<InstrumentPatch>& instruments) {
  if (instruments.empty()) return failed("kit is empty");
  ImageBuilder builder;
  std::string error;
  for (const InstrumentPatch& patch : instruments)
    if (!builder.append_instrument(patch, error)) return failed(std::move(error));
  return builder.finish();
}

ImageResult instrument_image(std::uint8_t instrument, const Params& left, const Params& right,
                             std::optional<float> morph) {
  // The cast back to eight bits lets one comparison cover both ends: 0 becomes 255 and 17 becomes
  // 16, both above 15.
  if (static_cast<std::uint8_t>(instrument - 1) > 15) return failed("instrument out of range (1..16)");
  ImageBuilder builder;
  std::string error;
  if (!builder.append_instrument(InstrumentPatch{instrument, left, right, morph}, error)) return failed(std::move(error));
  return builder.finish();
}

// Sends the pattern packet followed by a state packet whose chain holds just this pattern.
ImageResult pattern_image(std::uint8_t pattern_number, const std::vector<StepInput>& steps, std::uint8_t tempo,
                          std::uint8_t swing_times12, std::optional<float> morph) {
  std::string error;
  const std::optional<pw_pattern_record> record = build_pattern_record(pattern_number, steps, error);
  if (!record) return failed(std::move(error));
  ImageBuilder builder;
  if (!builder.append_packet(PW_TAG_PATTERN, &*record, error)) return failed(std::move(error));
  pw_state_record state = default_state(tempo, swing_times12);
  // A given morph replaces every instrument's default word in the state; the morphs of single
  // steps are in the pattern record and are not touched.
  if (morph)
    for (std::uint16_t& word : state.morph) word = morph_word(*morph);
  state.chain[0] = pattern_number;
  state.chain_length = 1;
  if (!builder.append_packet(PW_TAG_STATE, &state, error)) return failed(std::move(error));
  return builder.finish();
}

// Packets go out as all patches, then all patterns, then one state packet. The state comes last
// because its chain may be derived from the patterns gathered on the way.
ImageResult snapshot_image(const std::vector<InstrumentPatch>& instruments, const std::vector<PatternInput>& patterns,
                           std::uint8_t tempo, std::uint8_t swing_times12,
                           const std::optional<std::vector<std::uint8_t>>& pattern_chain) {
  if (instruments.empty()) return failed("snapshot has no instruments");
  ImageBuilder builder;
  std::string error;
  for (const InstrumentPatch& patch : instruments) {
    if (patch.instrument < 1 || patch.instrument > 16)
      return failed("instrument " + std::to_string(patch.instrument) + " out of range (1..16)");
    // A snapshot carries the sounds only; the state packet holds the morphs.
    if (!builder.append_patch(patch.instrument, 0, patch.left, error) ||
        !builder.append_patch(patch.instrument, 1, patch.right, error))
      return failed(std::move(error));
  }
  // Pattern numbers in order of first appearance, for use as the chain when none is given.
  // Patterns 2, 0, 2 send three packets but give the chain 2, 0.
  std::vector<std::uint8_t> distinct;
  for (const PatternInput& pattern : patterns) {
    const std::optional<pw_pattern_record> record = build_pattern_record(pattern.patternNumber, pattern.steps, error);
    if (!record) return failed(std::move(error));
    if (!builder.append_packet(PW_TAG_PATTERN, &*record, error)) return failed(std::move(error));
    if (std::find(distinct.begin(), distinct.end(), pattern.patternNumber) == distinct.end())
      distinct.push_back(pattern.patternNumber);
  }
  std::vector<std::uint8_t> chain;
  // An empty chain counts the same as an absent one. Slots of a given chain are checked for range
  // only, not against the patterns in this snapshot.
  if (pattern_chain && !pattern_chain->empty()) {
    for (std::uint8_t slot : *pattern_chain)
      if (slot > 15) return failed("pattern_chain slot out of range (0..15)");
    chain = *pattern_chain;
  } else {
    chain = distinct;
  }
  // With neither patterns nor a chain, the state still gets one entry, pattern 0.
  if (chain.empty()) chain.push_back(0);
  // Must stay ahead of the copy into the fixed array in the state record. Only a caller's chain
  // can be this long, as the derived one has at most 16 distinct numbers.
  if (chain.size() > PW_CHAIN_MAX) return failed("too many chain entries (max 16)");

  pw_state_record state = default_state(tempo, swing_times12);
  // The index is valid because the first loop has already refused instruments outside 1..16. If an
  // instrument is repeated, its last given morph wins.
  for (const InstrumentPatch& patch : instruments)
    if (patch.morph) state.morph[patch.instrument - 1] = morph_word(*patch.morph);
  std::copy(chain.begin(), chain.end(), state.chain);
  state.chain_length = chain.size();
  if (!builder.append_packet(PW_TAG_STATE, &state, error)) return failed(std::move(error));
  return builder.finish();
}

// The rate is checked before the image is built, so a bad rate is reported even when the kit is
// bad too. The other three render functions keep the same order.
RenderResult render_kit(std::uint32_t sample_rate, const std::vector<InstrumentPatch>& instruments) {
  if (auto refused = refuse_rate(sample_rate)) return std::move(*refused);
  return modulate(kit_image(instruments), sample_rate);
}

RenderResult render_instrument(std::uint32_t sample_rate, std::uint8_t instrument, const Params& left,
                               const Params& right, std::optional<float> morph) {
  if (auto refused = refuse_rate(sample_rate)) return std::move(*refused);
  return modulate(instrument_image(instrument, left, right, morph), sample_rate);
}

RenderResult render_pattern(std::uint32_t sample_rate, std::uint8_t pattern_number, const std::vector<StepInput>& steps,
                            std::uint8_t tempo, std::uint8_t swing_times12, std::optional<float> morph) {
  if (auto refused = refuse_rate(sample_rate)) return std::move(*refused);
  return modulate(pattern_image(pattern_number, steps, tempo, swing_times12, morph), sample_rate);
}

RenderResult render_snapshot(std::uint32_t sample_rate, const std::vector<InstrumentPatch>& instruments,
                             const std::vector<PatternInput>& patterns, std::uint8_t tempo,
                             std::uint8_t swing_times12, const std::optional<std::vector<std::uint8_t>>& pattern_chain) {
  if (auto refused = refuse_rate(sample_rate)) return std::move(*refused);
  return modulate(snapshot_image(instruments, patterns, tempo, swing_times12, pattern_chain), sample_rate);
}

// Copies the floats' memory as it stands, sizeof(float) bytes per sample with no header or count,
// so the receiver gets the number of samples from the body's length.
shell::Bytes sample_body(const std::vector<float>& samples) {
  // Stops the build on a big-endian target, where the raw copy would send each sample with its
  // bytes reversed.
  static_assert(std::endian::native == std::endian::little, "the reply's samples are little-endian floats");
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(samples.data());
  shell::Bytes body;
  shell::reserve_body(body, samples.size() * sizeof(float));
  body.insert(body.end(), bytes, bytes + samples.size() * sizeof(float));
  return body;
}

void render_response(shell::Request& req, RenderResult result) {
  if (!result.ok()) {
    req.resolver.reject_text(result.error());
    return;
  }
  std::vector<float> samples = std::move(result).value();
  shell::Bytes body = sample_body(samples);
  samples = {};  // release before the reply travels
  req.resolver.resolve_bytes(std::move(body));
}

// ---- Commands: read the arguments in order, stop at the first bad one, render, answer ----

namespace {

// The callback sees successful renders only; failures, and requests without a callback, go through
// render_response. Once the callback is called, nothing more is sent from here. The parameter
// hides the function's own name, so the last line calls the callback and is no recursion.
void answer(shell::Request& req, RenderResult result, std::uint32_t sample_rate, const RenderAnswer& answer) {
  if (!answer || !result.ok()) return render_response(req, std::move(result));
  answer(req, std::move(result).value(), sample_rate);
}

void render_kit_request(shell::Request& req, const RenderAnswer& then) {
  std::string error;
  const auto instruments = read_instruments_arg(req, "instruments", error);
  // Each read runs only if the one before it succeeded, so error still holds the first failure and
  // testing the last value covers them all. The other request functions use the same chain.
  const auto rate = instruments ? shell::arg_u32(req, "sampleRate", error) : std::nullopt;
  if (!rate) return req.resolver.reject_text(error);
  answer(req, render_kit(*rate, *instruments), *rate, then);
}

void render_instrument_request(shell::Request& req, const RenderAnswer& then) {
  std::string error;
  const auto instrument = read_u8_arg(req, "instrument", error);
  const auto left = instrument ? read_params_arg(req, "left", error) : std::nullopt;
  const auto right = left ? read_params_arg(req, "right", error) : std::nullopt;
  const auto morph = right ? read_morph_arg(req, "morph", error) : std::nullopt;
  const auto rate = morph ? shell::arg_u32(req, "sampleRate", error) : std::nullopt;
  // A rate is present only when every earlier argument was read, which is what allows the
  // dereferences in the next line.
  if (!rate) return req.resolver.reject_text(error);
  answer(req, render_instrument(*rate, *instrument, *left, *right, *morph), *rate, then);
}

void render_pattern_request(shell::Request& req, const RenderAnswer& then) {
  std::string error;
  // The steps are read before the numbers, so a request with bad steps and a bad tempo reports the
  // steps.
  const auto steps = read_step_inputs(req, "steps", error);
  const auto number = steps ? read_u8_arg(req, "patternNumber", error) : std::nullopt;
  const auto tempo = number ? read_u8_arg(req, "tempo", error) : std::nullopt;
  const auto swing = tempo ? read_u8_arg(req, "swingTimes12", error) : std::nullopt;
  const auto morph = swing ? read_morph_arg(req, "morph", error) : std::nullopt;
  const auto rate = morph ? shell::arg_u32(req, "sampleRate", error) : std::nullopt;
  if (!rate) return req.resolver.reject_text(error);
  answer(req, render_pattern(*rate, *number, *steps, *tempo, *swing, *morph), *rate, then);
}

void render_snapshot_request(shell::Request& req, const RenderAnswer& then) {
  std::string error;
  const auto instruments = read_instruments_arg(req, "instruments", error);
  const auto patterns = instruments ? read_pattern_inputs_arg(req, "patterns", error) : std::nullopt;
  const auto tempo = patterns ? read_u8_arg(req, "tempo", error) : std::nullopt;
  const auto swing = tempo ? read_u8_arg(req, "swingTimes12", error) : std::nullopt;
  const auto chain = swing ? read_pattern_chain_arg(req, "patternChain", error) : std::nullopt;
  const auto rate = chain ? shell::arg_u32(req, "sampleRate", error) : std::nullopt;
  if (!rate) return req.resolver.reject_text(error);
  answer(req, render_snapshot(*rate, *instruments, *patterns, *tempo, *swing, *chain), *rate, then);
}

// The request function is a template argument, so the closure stores only the callback. It works
// on the request that run_blocking hands it and not on the outer reference, which it does not
// capture.
template <void (*Work)(shell::Request&, const RenderAnswer&)>
void blocking(shell::Request& req, RenderAnswer then) {
  run_blocking(req, [then = std::move(then)](shell::Request& r) { Work(r, then); });
}

}  // namespace

void po32_render_kit(shell::Request& req, RenderAnswer then) { blocking<render_kit_request>(req, std::move(then)); }
void po32_render_instrument(shell::Request& req, RenderAnswer then) {
  blocking<render_instrument_request>(req, std::move(then));
}
void po32_render_pattern(shell::Request& req, RenderAnswer then) { blocking<render_pattern_request>(req, std::move(then)); }
void po32_render_snapshot(shell::Request& req, RenderAnswer then) {
  blocking<render_snapshot_request>(req, std::move(then));
}

// The forms without a callback pass an empty one, which makes answer reply with the raw samples.
void po32_render_kit(shell::Request& req) { po32_render_kit(req, nullptr); }
void po32_render_instrument(shell::Request& req) { po32_render_instrument(req, nullptr); }
void po32_render_pattern(shell::Request& req) { po32_render_pattern(req, nullptr); }
void po32_render_snapshot(shell::Request& req) { po32_render_snapshot(req, nullptr); }

}  // namespace kestrine::po32
