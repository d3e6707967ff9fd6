// PO-33 commands over vorlig: the interface check, request input and headers, the
// stereo check, inspection, the framed decode reply, sound export and object bytes,
// and the tasks that run them off the main context.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include <vorlig.h>

#include "common/json_writer.h"
#include "po33/po33.h"
#include "shell/managed_state.h"

namespace kestrine::po33 {

// ---- Errors ----------------------------------------------------------------------

Po33Error po33_error(std::string_view code, std::string_view detail) {
  return {std::string(code), std::string(detail), std::nullopt};
}

std::string Po33Error::to_json() const {
  common::JsonWriter w(common::JsonLayout::Compact);
  w.begin_object();
  w.key("code");
  w.string_value(code);
  w.key("detail");
  w.string_value(detail);
  // The optional is tested, not the number in it, so take 0 is written too; errors that concern no
  // take leave the key out.
  if (take) {
    w.key("take");
    w.u64_value(*take);
  }
  w.end_object();
  return w.take();
}

std::string po33_error_json(const Po33Error& error) { return error.to_json(); }

void reject_po33(shell::Resolver& resolver, const Po33Error& error) {
  resolver.respond(shell::Reply::error_raw(error.to_json()));
}

// ---- vorlig's interface version --------------------------------------------------

namespace {

// The version vorlig reports and whether it equals the one this binding was written for, kept
// together so that the check and the setup line can't differ.
struct AbiAnswer {
  std::uint32_t reported = 0;
  bool ok = false;
};

const AbiAnswer& abi_answer() {
  // A function-local static is initialised once, also when threads race to it.
  static const AbiAnswer answer = [] {
    AbiAnswer a;
    a.reported = std::uint32_t(vorlig_abi_version());
#ifdef KESTRINE_TEST_HOOKS
    if (const char* forced = std::getenv("KESTRINE_TEST_VORLIG_ABI")) {
      // A text that isn't a decimal number leaves the reported version as it was. The override
      // comes before the comparison below, so a forced version goes through the same check as a
      // real one.
      if (auto v = parse_decimal(forced, 0xFFFFFFFFu)) a.reported = std::uint32_t(*v);
    }
#endif
    a.ok = a.reported == kVorligAbi;
    return a;
  }();
  return answer;
}

}  // namespace

// A Status holds an error when it has a value and is empty on success, the reverse of a Result.
// Callers therefore write "if (auto e = ...) return *e;".
Status ensure_vorlig_abi() {
  if (abi_answer().ok) return std::nullopt;
  return po33_error("internal", "vorlig ABI mismatch");
}

std::uint32_t vorlig_abi_reported() { return abi_answer().reported; }

// A line for the setup report, or nothing when the versions match.
std::optional<std::string> vorlig_abi_setup_line() {
  const AbiAnswer& a = abi_answer();
  if (a.ok) return std::nullopt;
  return "vorlig ABI " + std::to_string(a.reported) + " does not match the binding (" + std::to_string(kVorligAbi) +
         "); PO-33 disabled";
}

// ---- Status codes and the stereo check --------------------------------------------

Po33Error status_error(int status) {
  // Codes not listed below keep "internal". The detail comes from vorlig's own text for the
  // status, so several statuses that share a code, such as -6, -7 and -9, can still be told apart.
  const char* code = "internal";
  switch (status) {
    case -2: code = "sample-rate"; break;
    case -4: code = "no-memory"; break;
    case -6:
    case -7:
    case -9: code = "body-invalid"; break;
    case -10: code = "no-signal"; break;
    case -11: code = "not-found"; break;
    case -13: code = "too-long"; break;
    case -14: code = "takes-unaligned"; break;
    case -15: code = "takes-incomplete"; break;
    case -16: code = "takes-disagree"; break;
    default: break;
  }
  return po33_error(code, vorlig_status_text(status));
}

// Works on interleaved samples, left first. One pass gathers the energy of each channel, their
// product and the energy of their difference, and the three checks after it use these sums. An odd
// last sample is left out of the frames.
Status check_stereo_channels(const float* samples, std::uint64_t count) {
  if (count < 2) return po33_error("no-signal", "both channels are silent");
  const std::uint64_t frames = count / 2;
  double ll = 0, rr = 0, lr = 0, dd = 0;
  for (std::uint64_t i = 0; i < frames; ++i) {
    const double l = samples[2 * i], r = samples[2 * i + 1];
    ll += l * l;
    rr += r * r;
    lr += l * r;
    dd += (l - r) * (l - r);
  }
  const double f = double(frames);
  const double rms_l = std::sqrt(ll / f), rms_r = std::sqrt(rr / f);
  const double louder = std::max(rms_l, rms_r), quieter = std::min(rms_l, rms_r);
  // Full scale is 1, so this limit lies at -100 dB. The louder channel decides, so one silent
  // channel beside a sounding one gets past here to the next check.
  if (louder < 1e-5) return po33_error("no-signal", "both channels are silent");
  // The quieter channel must reach a hundredth of the louder: with 0.5 on one side, 0.004 on the
  // other is refused, as 0.005 is the least allowed. It also keeps both energies above zero for
  // the division that follows.
  if (0.01 * louder > quieter) return po33_error("one-channel-silent", "one channel is silent");
  // Two ways to find one signal on both channels. The correlation is about 1 even if one side is a
  // scaled copy, as with right = 0.5 * left, where the difference alone would look large. The
  // second test catches a difference below a hundredth of the louder channel.
  if (lr / std::sqrt(ll * rr) > 0.999 || 0.01 * louder > std::sqrt(dd / f)) {
    return po33_error("same-channels", "both channels carry the same signal");
  }
  return std::nullopt;
}

// ---- Backups, inspection and the decode reply ---------------------------------------

void BackupDeleter::operator()(vorlig_backup* b) const { vorlig_backup_free(b); }

// Builds a backup from plain body bytes. Any failing status becomes body-invalid here, without the
// finer codes of status_error, since the input is a body and not a recording.
Result<BackupPtr> backup_from_body(const std::uint8_t* bytes, std::uint64_t len) {
  vorlig_backup* raw = nullptr;
  // An empty vector may have a null data pointer. This byte gives vorlig a valid address to go
  // with length 0.
  static const std::uint8_t kEmpty = 0;
  const int status = vorlig_backup_from_body(bytes ? bytes : &kEmpty, len, nullptr, &raw, nullptr);
  // Owned before the status is looked at, so a handle that came with an error is freed as well.
  BackupPtr backup(raw);
  if (status != 0) return po33_error("body-invalid", vorlig_status_text(status));
  if (!backup) return po33_error("internal", "no backup returned");
  return backup;
}

namespace {

std::vector<ObjectSummary> list_objects(const vorlig_backup* backup, std::uint32_t kind) {
  std::vector<ObjectSummary> out;
  // A backup whose objects could not be worked out gives an empty list. inspect_backup reports the
  // same status as objects_ok, which tells this case from a backup that has no objects.
  if (vorlig_backup_status(backup) != 0) return out;
  const std::uint64_t n = vorlig_backup_object_count(backup, kind);
  for (std::uint64_t i = 0; i < n; ++i) {
    vorlig_object_info info{};
    // An object that can't be read is skipped, so the list can be shorter than the count.
    if (vorlig_backup_object_at(backup, kind, i, &info) != 0) continue;
    ObjectSummary s;
    s.index = std::uint8_t(info.selector);
    s.bytes = info.size;
    s.chunk_count = info.chunk_count;
    s.selected_again = info.selected_again != 0;
    // The header is asked for only when a sound has at least 10 bytes. A shorter sound, or one
    // whose header fails, is still listed, with an empty provisional_header.
    if (kind == VORLIG_KIND_SOUND && info.size >= 10) {
      vorlig_sound_info h{};
      if (vorlig_sound_header(info.data, info.size, &h) == 0) {
        s.provisional_header = ObjectSummary::Header{h.start, h.end, h.byte8, h.bounds_valid != 0};
      }
    }
    out.push_back(s);
  }
  return out;
}

void write_object(common::JsonWriter& w, const ObjectSummary& s, bool sound) {
  w.begin_object();
  w.key("index");
  w.u64_value(s.index);
  w.key("bytes");
  w.u64_value(s.bytes);
  w.key("chunkCount");
  w.u64_value(s.chunk_count);
  w.key("selectedAgain");
  w.bool_value(s.selected_again);
  // Patterns don't have this key at all. A sound always has it, as null when no header could be
  // read.
  if (sound) {
    w.key("provisionalHeader");
    if (s.provisional_header) {
      w.begin_object();
      w.key("start");
      w.u64_value(s.provisional_header->start);
      w.key("end");
      w.u64_value(s.provisional_header->end);
      w.key("byte8");
      w.u64_value(s.provisional_header->byte8);
      w.key("boundsValid");
      w.bool_value(s.provisional_header->bounds_valid);
      w.end_object();
    } else {
      w.null_value();
    }
  }
  w.end_object();
}

void write_objects(common::JsonWriter& w, const std::vector<ObjectSummary>& objects, bool sound) {
  w.begin_array();
  for (const auto& s : objects) write_object(w, s, sound);
  w.end_array();
}

const char* timing_text(int timing) {
  if (timing == VORLIG_TIMING_PREFIX_FROZEN) return "prefix-frozen";
  if (timing == VORLIG_TIMING_ADAPTIVE) return "adaptive";
  // Timing values other than the two above are reported as "auto".
  return "auto";
}

}  // namespace

// Gathers what the page shows about a backup. The packet count and body size are read whether or
// not the objects could be worked out, so a backup with damaged objects still gives an inspection.
BackupInspection inspect_backup(const vorlig_backup* backup) {
  BackupInspection in;
  in.patterns = list_objects(backup, VORLIG_KIND_PATTERN);
  in.sounds = list_objects(backup, VORLIG_KIND_SOUND);
  in.packet_count = vorlig_backup_packet_count(backup);
  std::uint64_t len = 0;
  // The length counts only if a body pointer came back with it.
  in.body_bytes = vorlig_backup_body(backup, &len) ? len : 0;
  in.objects_ok = vorlig_backup_status(backup) == 0;
  return in;
}

namespace {

void write_inspection(common::JsonWriter& w, const BackupInspection& in) {
  w.begin_object();
  w.key("packetCount");
  w.u64_value(in.packet_count);
  w.key("bodyBytes");
  w.u64_value(in.body_bytes);
  w.key("objectsOk");
  w.bool_value(in.objects_ok);
  w.key("patterns");
  write_objects(w, in.patterns, false);
  w.key("sounds");
  write_objects(w, in.sounds, true);
  w.end_object();
}

void write_report(common::JsonWriter& w, const BackupDecodeReport& r) {
  w.begin_object();
  w.key("sampleRate");
  w.u64_value(r.sample_rate);
  w.key("frames");
  w.u64_value(r.frames);
  w.key("packetCount");
  w.u64_value(r.packet_count);
  w.key("bodyBytes");
  w.u64_value(r.body_bytes);
  w.key("channelsSwapped");
  w.bool_value(r.channels_swapped);
  w.key("timing");
  w.string_value(timing_text(r.timing));
  w.key("activeStartSec");
  w.nlohmann_double_value(r.active_start_sec);
  w.key("activeEndSec");
  w.nlohmann_double_value(r.active_end_sec);
  w.key("coherence");
  w.begin_array();
  w.nlohmann_double_value(r.coherence[0]);
  w.nlohmann_double_value(r.coherence[1]);
  w.end_array();
  w.end_object();
}

// The account of how several takes were put together. Each joined stretch is a range of frames in
// the take it names, and the stretches are written in the order in which they are held.
void write_merge(common::JsonWriter& w, const TakeMerge& merge) {
  w.begin_object();
  w.key("takes");
  w.begin_array();
  for (std::uint32_t take : merge.takes) w.u64_value(take);
  w.end_array();
  w.key("singleCopyPackets");
  w.u64_value(merge.single_copy_packets);
  w.key("realignments");
  w.u64_value(merge.realignments);
  w.key("joined");
  w.begin_array();
  for (const auto& s : merge.joined) {
    w.begin_object();
    w.key("take");
    w.u64_value(s.take);
    w.key("startFrame");
    w.u64_value(s.start_frame);
    w.key("endFrame");
    w.u64_value(s.end_frame);
    w.end_object();
  }
  w.end_array();
  w.end_object();
}

}  // namespace

std::string inspection_json(const BackupInspection& in) {
  common::JsonWriter w(common::JsonLayout::Compact);
  write_inspection(w, in);
  return w.take();
}

std::string report_json(const BackupDecodeReport& r) {
  common::JsonWriter w(common::JsonLayout::Compact);
  write_report(w, r);
  return w.take();
}

// Frames the reply as a 4-byte length, low byte first, then the JSON of that length, then the raw
// body up to the end. A JSON text of 300 bytes starts with 2C 01 00 00. The body has no length of
// its own in the frame; its size is what remains, and the report gives it as bodyBytes.
Result<shell::Bytes> write_decode_response(const BackupDecodeReport& report, const BackupInspection& inspection,
                                           const TakeMerge* merge, const std::uint8_t* body, std::uint64_t body_len) {
  std::string text;
  try {
    common::JsonWriter w(common::JsonLayout::Compact);
    w.begin_object();
    w.key("report");
    write_report(w, report);
    w.key("inspection");
    write_inspection(w, inspection);
    // A decode of one recording passes null, and its JSON then has no "merge" key.
    if (merge) {
      w.key("merge");
      write_merge(w, *merge);
    }
    w.end_object();
    text = w.take();
  } catch (const std::exception& e) {
    // A failure while the JSON is being written becomes an ordinary error, so the caller gets
    // either a whole frame or none.
    return po33_error("internal", e.what());
  }
  // The length has to fit the four bytes at the front; a longer text would be cut to a wrong
  // number by the conversion below.
  if (text.size() > 0xFFFFFFFFu) return po33_error("internal", "the reply's JSON is too long");
  shell::Bytes out;
  out.reserve(4 + text.size() + body_len);
  const auto n = std::uint32_t(text.size());
  for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(n >> (8 * i)));
  out.insert(out.end(), text.begin(), text.end());
  // With no body the pointer may be null, so it is left alone.
  if (body_len) out.insert(out.end(), body, body + body_len);
  return out;
}

// Copies vorlig's report and turns frame positions into seconds: frame 96000 at 48000 Hz becomes
// 2.0. The rate must not be 0.
BackupDecodeReport report_from(const vorlig_decode_report& r, std::uint64_t frames, std::uint32_t rate) {
  BackupDecodeReport out;
  out.sample_rate = rate;
  out.frames = frames;
  out.packet_count = r.packet_count;
  out.body_bytes = r.body_bytes;
  out.channels_swapped = r.channels_swapped != 0;
  out.timing = r.timing;
  out.active_start_sec = double(r.active_start_frame) / double(rate);
  out.active_end_sec = double(r.active_end_frame) / double(rate);
  out.coherence[0] = r.left_coherence;
  out.coherence[1] = r.right_coherence;
  return out;
}

Result<BackupInspection> inspect_blocking(const shell::Bytes& body) {
  // Comes before the other vorlig calls, because with another interface version the structs passed
  // to it might not match.
  if (auto e = ensure_vorlig_abi()) return *e;
  auto backup = backup_from_body(body.data(), body.size());
  if (!backup) return backup.error();
  // The inspection holds plain values and no pointers into the backup, so the backup can be freed
  // when this returns.
  return inspect_backup(backup->get());
}

namespace {

// The least loss of symbol coherence a codec leaves in a recording (0.45 and more); a take
// through a cable loses at most about 0.08, noiseless or with a gap, a skip or a cut in it.
constexpr double kCodecSmear = 0.2;

// Clipped, or so quiet that its samples take only a few values: at least a fifth of the
// sounding samples sit at the peak (a clean take has about 4 %, a codec's copy under 0.2 %).
// Such a recording smears its symbols too, but its level is what to set, not its path.
bool flat_topped(const float* samples, std::uint64_t count) {
  float peak = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    // Samples that aren't finite don't set the peak; one infinity would otherwise put every limit
    // below out of reach.
    if (std::isfinite(samples[i])) peak = std::max(peak, std::fabs(samples[i]));
  }
  // Silence, or no finite sample at all, is not flat-topped.
  if (!(peak > 0)) return false;
  std::uint64_t sounding = 0, top = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    const float a = std::fabs(samples[i]);
    // Samples under a tenth of the peak don't count as sounding, so long pauses don't dilute the
    // share. Written with a negation so that NaN is skipped too.
    if (!(a >= 0.1f * peak)) continue;
    ++sounding;
    if (a >= 0.99f * peak) ++top;
  }
  // At least one sample, the peak itself, counts as sounding. With 1000 sounding samples, 200 at
  // the top are enough.
  return double(top) >= 0.2 * double(sounding);
}

}  // namespace

std::optional<Po33Error> recording_reason(const vorlig_decode_report& report, const float* samples,
                                         std::uint64_t frames, std::uint32_t sample_rate) {
  // Looks for a cause in the recording itself, from the plainest to the subtlest. An empty answer
  // means that no cause was found or that the traits could not be measured, and the caller keeps
  // its own error.
  vorlig_recording_traits_t t{};
  // The interleaved buffer is passed as two channels that start one sample apart and step by 2, so
  // nothing has to be copied.
  if (vorlig_recording_traits(samples, samples + 1, frames, 2, double(sample_rate), nullptr, &t) != 0) {
    return std::nullopt;
  }
  const auto compressed = [](const char* why) { return po33_error("compressed", why); };
  // Measured on clean, noisy, filtered and compressed recordings of generated backups: a clean
  // one has about 3 times its mean power in the carrier's core band, 0.12 of it at 12.5-15 kHz,
  // and independent channels.
  if (t.carrier_share < 0.05) return compressed("the recording holds nothing in the carrier's band");
  if (t.channel_correlation >= 0.95) return po33_error("same-channels", "both channels carry the same signal");
  if (t.upper_band < 0.02) return compressed("the recording lacks the upper band the carrier needs");
  // A codec smears the symbols through the whole recording, well past what a cable leaves: the
  // coherence (measured by vorlig over the sounding stretches, away from gaps, skips and cuts)
  // keeps 0.92 to 0.97 in a clean take, and so in a take that lost sound for a moment, but 0.55
  // at most after AAC or MP3 at 128k, Opus at 64k or Vorbis q3. A clean take's small loss comes
  // from the symbols' own band and says nothing of the null below, which a band-limited
  // recording (every real one) leaves almost empty, so it is no sign of a codec. White noise
  // smears the symbols as a codec does, but fills the null at twice the carrier alike (its loss
  // stays below about 4.5 times the null's power); a codec leaves it empty (20 to thousands of
  // times).
  const double coherence = (report.left_coherence + report.right_coherence) / 2;
  // With 0.95 and 0.93 the coherence is 0.94 and the smear 0.06, which is below kCodecSmear. With
  // 0.5 on both the smear is 0.5: a null band of 0.01 allows 0.08 and points to a codec, while one
  // of 0.1 allows 0.8 and so puts it down to noise.
  const double smear = 1 - coherence;
  // A coherence of 0 is what a zeroed report holds when the decoder gave up before measuring;
  // taken as a number it would look like total smear. flat_topped stands last because it goes
  // through all the samples twice.
  if (std::isfinite(coherence) && coherence > 0 && smear > kCodecSmear && smear > 8 * t.null_band &&
      !flat_topped(samples, 2 * frames)) {
    return compressed("the carrier is there, but its symbols are smeared without noise to explain it");
  }
  return std::nullopt;
}

// Just -10 and -11, no signal and not found, can hide a cause in the recording, so only they are
// looked into. Other statuses already say what went wrong and keep their own code.
Po33Error no_backup_error(int status, const vorlig_decode_report& report, const float* samples,
                          std::uint64_t frames, std::uint32_t sample_rate) {
  if (status != -10 && status != -11) return status_error(status);
  if (auto reason = recording_reason(report, samples, frames, sample_rate)) return *reason;
  return status_error(status);
}

// The flag is read in vorlig's progress callback, which returns 1 once it is set. The flag must
// outlive the decode, as options keeps a bare pointer to it. A null flag leaves the options as
// they were.
void stop_decode_when(vorlig_decode_options& options, const std::atomic<bool>* stop) {
  if (!stop) return;
  options.progress = [](const vorlig_progress_stage*, void* user, double) -> int {
    // Relaxed order is enough: the flag guards no other data, and seeing it a little late only
    // means a later stop.
    return static_cast<const std::atomic<bool>*>(user)->load(std::memory_order_relaxed) ? 1 : 0;
  };
  // The user pointer is a plain void*, so const has to be cast away; the callback above just
  // reads.
  options.progress_user = const_cast<std::atomic<bool>*>(stop);
}

Result<shell::Bytes> decode_wav_blocking(const float* samples, std::uint64_t count, std::uint64_t frames,
                                         std::uint32_t sample_rate, const std::atomic<bool>* stop) {
  // The cheap check runs before the costly decode, and its errors say more than a failed decode
  // would.
  if (auto e = check_stereo_channels(samples, count)) return *e;
  // The decoder reads frames * 2 samples through bare pointers, so frames may be at most half of
  // count: 10 samples allow 5 frames.
  if (frames > 0 && (frames > count / 2)) return po33_error("internal", "PCM span exceeds the buffer");
  vorlig_decode_options options;
  // Fills in every default first; the fields set below must come after it or they would be
  // overwritten.
  vorlig_decode_options_init(&options);
  options.mode = VORLIG_MODE_AUTO;
  options.channel_order = VORLIG_ORDER_BOTH;
  options.max_seconds = 360.0;
  stop_decode_when(options, stop);
  vorlig_backup* raw = nullptr;
  vorlig_decode_report r{};
  const int status = vorlig_decode_audio(samples, samples + 1, frames, 2, double(sample_rate), &options, &raw, &r);
  // Owned at once, so the returns below free it.
  BackupPtr backup(raw);
  if (status != 0) return no_backup_error(status, r, samples, frames, sample_rate);
  if (!backup) return po33_error("internal", "decode succeeded without a backup");
  const BackupInspection inspection = inspect_backup(backup.get());
  std::uint64_t len = 0;
  const std::uint8_t* body = vorlig_backup_body(backup.get(), &len);
  // The body pointer belongs to the backup. The response copies the bytes before the backup is
  // freed at the end of this function.
  return write_decode_response(report_from(r, frames, sample_rate), inspection, nullptr, body, body ? len : 0);
}

// ---- Sound export and object bytes --------------------------------------------------

namespace {

// A view of one object. The data pointer refers to memory of the backup, so the backup must stay
// alive while this is used.
struct ObjectBytes {
  const std::uint8_t* data = nullptr;
  std::uint64_t size = 0;
  std::uint64_t chunk_count = 0;
  std::uint32_t selector = 0;
  bool selected_again = false;
};

Result<ObjectBytes> object_bytes(const vorlig_backup* backup, std::uint32_t kind, std::uint32_t selector) {
  vorlig_object_info info{};
  const int status = vorlig_backup_object(backup, kind, selector, &info);
  // A selector with nothing behind it is an ordinary answer with its own code; any other failure
  // means the body itself can't be used.
  if (status == VORLIG_ERR_NOT_FOUND) return po33_error("not-populated", "that object is not in this backup");
  if (status != 0) return po33_error("body-invalid", vorlig_status_text(status));
  return ObjectBytes{info.data, info.size, info.chunk_count, info.selector, info.selected_again != 0};
}

void put_u16(shell::Bytes& b, std::uint16_t v) {
  b.push_back(std::uint8_t(v));
  b.push_back(std::uint8_t(v >> 8));
}
void put_u32(shell::Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
}
// Byte by byte: a range insert of the literal trips a false -Wstringop-overflow in GCC 12.
void put_tag(shell::Bytes& b, const char* tag) {
  for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(tag[i]));
}

}  // namespace

// Writes a mono 16-bit PCM file at 23438 Hz with a 44-byte header. For 1000 samples the RIFF size
// is 2036, the data size 2000 and the file 2044 bytes. Both sizes are 32-bit fields, which limits
// n.
shell::Bytes write_sound_wav(const std::int16_t* samples, std::uint64_t n) {
  constexpr std::uint32_t kRate = 23438;
  shell::Bytes b;
  b.reserve(44 + 2 * n);
  put_tag(b, "RIFF");
  put_u32(b, std::uint32_t(36 + 2 * n));
  put_tag(b, "WAVE");
  put_tag(b, "fmt ");
  put_u32(b, 16);
  // Format 1 is PCM; the next field is the channel count, also 1.
  put_u16(b, 1);
  put_u16(b, 1);
  put_u32(b, kRate);
  put_u32(b, kRate * 2);
  put_u16(b, 2);
  put_u16(b, 16);
  put_tag(b, "data");
  put_u32(b, std::uint32_t(2 * n));
  // The cast keeps the bit pattern, so -1 is written as FF FF, in two's complement as WAV expects.
  for (std::uint64_t i = 0; i < n; ++i) put_u16(b, std::uint16_t(samples[i]));
  return b;
}

Result<shell::Bytes> export_sound_blocking(const shell::Bytes& body, std::uint8_t selector) {
  if (auto e = ensure_vorlig_abi()) return *e;
  auto backup = backup_from_body(body.data(), body.size());
  if (!backup) return backup.error();
  auto object = object_bytes(backup->get(), VORLIG_KIND_SOUND, selector);
  if (!object) return object.error();
  // An empty object is reported as not populated rather than as a bad header, which the length
  // check below would make of it.
  if (object->size == 0) return po33_error("not-populated", "that sound object is empty");
  vorlig_sound_info h{};
  if (object->size < 10 || vorlig_sound_header(object->data, object->size, &h) != 0) {
    return po33_error("sound-header", "the sound object is too short");
  }
  // Has to come before the subtraction, which is unsigned and would wrap to a huge sample count if
  // the end lay before the start.
  if (!h.bounds_valid) return po33_error("sound-header", "the provisional start and end don't fit");
  const std::uint64_t want = std::uint64_t(h.end) - h.start;
  std::vector<std::int16_t> samples(want, 0);
  std::uint64_t count = 0;
  const int status = vorlig_sound_render(object->data, object->size, samples.data(), want, &count);
  if (status != 0) return po33_error("sound-header", vorlig_status_text(status));
  // Writes as many samples as were rendered, and no more than the buffer holds even if the
  // reported count is larger.
  return write_sound_wav(samples.data(), std::min(count, want));
}

Result<shell::Bytes> object_bytes_blocking(const shell::Bytes& body, std::uint8_t kind, std::uint8_t selector) {
  if (auto e = ensure_vorlig_abi()) return *e;
  auto backup = backup_from_body(body.data(), body.size());
  if (!backup) return backup.error();
  auto object = object_bytes(backup->get(), kind, selector);
  if (!object) return object.error();
  // An object that exists but is empty gives an empty reply, not an error as in the sound export.
  // It also avoids arithmetic on a pointer that may be null.
  if (object->size == 0) return shell::Bytes{};
  // A copy, because the backup that owns the bytes is freed on return.
  return shell::Bytes(object->data, object->data + object->size);
}

// ---- Request input -----------------------------------------------------------------

bool header_text(std::string_view value) {
  // Read as unsigned char, so bytes above 0x7F compare as large numbers and are refused; as signed
  // char they would be negative.
  for (unsigned char c : value) {
    if (c != 0x09 && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

// Accepts digits with at most one plus sign before them. Spaces, a minus sign, a lone "+" and
// empty text give nothing, while leading zeros are fine: "007" is 7.
std::optional<std::uint64_t> parse_decimal(std::string_view value, std::uint64_t max) {
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = std::uint64_t(c - '0');
    // Tests before multiplying, so v can't overflow or pass max. With max 255, "255" passes since
    // 25 <= (255 - 5) / 10, while "256" fails since 25 > (255 - 6) / 10 = 24. The subtraction
    // needs max to be at least 9.
    if (v > (max - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// Gets the input from the request itself or from an earlier upload named by its id. A raw body is
// moved out, so call this once per request and don't read req.body afterwards.
Result<shell::Bytes> request_body(shell::Request& req, Uploads& uploads) {
  const std::string* header = req.header("po33-upload");
  const bool usable = header && header_text(*header);
  // A raw body is moved, not copied; the header is then not read at all.
  if (req.raw_body) return std::move(req.body);
  if (!usable) return po33_error("internal", "expected a raw body or an upload");
  auto id = parse_decimal(*header, 0xFFFFFFFFu);
  if (!id) return po33_error("upload", "a bad upload id");
  return take_upload(uploads, std::uint32_t(*id));
}

// For commands that take a backup body. The recording commands use request_body directly, since a
// WAV is far larger than the backup in it.
Result<shell::Bytes> request_body_capped(shell::Request& req, Uploads& uploads) {
  auto body = request_body(req, uploads);
  if (body && body->size() > kMaxBackupBody) return po33_error("body-invalid", "larger than any backup body");
  return body;
}

// A header that is missing, has unusual bytes, isn't a number or is above 255 gives the same
// error, which names the header.
Result<std::uint8_t> header_u8(const shell::Request& req, std::string_view name) {
  const std::string* h = req.header(name);
  std::optional<std::uint64_t> v;
  if (h && header_text(*h)) v = parse_decimal(*h, 255);
  if (!v) return po33_error("internal", "missing or bad " + std::string(name) + " header");
  return std::uint8_t(*v);
}

Result<std::vector<std::uint32_t>> parse_take_ids(const shell::Request& req) {
  std::vector<std::uint32_t> ids;
  const std::string* h = req.header("po33-takes");
  // No header means no earlier takes, and so does a blank one below; neither is an error.
  if (!h) return ids;
  const Po33Error bad = po33_error("internal", "bad po33-takes header");
  if (!header_text(*h)) return bad;
  auto trim = [](std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
  };
  std::string_view all(*h);
  if (trim(all).empty()) return ids;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = all.find(',', start);
    auto piece = trim(all.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    auto id = parse_decimal(piece, 0xFFFFFFFFu);
    // An empty piece is refused, so "3,7" and "3, 7" both give 3 and 7, while "3,,7" and "3," are
    // errors. Order and repeated ids are kept as sent.
    if (!id) return bad;
    ids.push_back(std::uint32_t(*id));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return ids;
}

// ---- Tasks -------------------------------------------------------------------------

namespace {

// One overload of answer for each kind of result a job can return. answer_blocking picks among
// them by the job's return type.
void answer(shell::Resolver& resolver, Result<shell::Bytes>& r) {
  if (r) {
    resolver.resolve_bytes(std::move(*r));
  } else {
    reject_po33(resolver, r.error());
  }
}
// A resample's answer: its samples, their largest magnitude and the input's, for the page's normalising.
struct Resampled {
  shell::Bytes samples;
  float peak = 0;
  float in_peak = 0;
};
Result<Resampled> resampled(shell::Bytes body, double in_rate, double out_rate, const std::atomic<bool>* gone) {
  Resampled r;
  // The two peaks are written through the pointers while the samples are resampled, so r has to
  // exist before the call. On an error r is dropped and the peaks are not sent.
  auto samples = resample_body(std::move(body), in_rate, out_rate, &r.peak, &r.in_peak, gone);
  if (!samples) return samples.error();
  r.samples = std::move(*samples);
  return r;
}
void answer(shell::Resolver& resolver, Result<Resampled>& r) {
  if (!r) return reject_po33(resolver, r.error());
  shell::Reply reply = shell::Reply::raw(std::move(r->samples));
  auto tell = [&](const char* header, float value) {
    // A peak that is infinite or NaN is left out of the headers, so the page must be ready for a
    // missing one.
    if (!std::isfinite(value)) return;
    // Nine significant digits give back the same f32.
    char text[32];
    // For example, 0.1f is sent as 0.100000001. Nine digits with sign, point and exponent stay
    // well within the 32 bytes.
    std::snprintf(text, sizeof text, "%.9g", double(value));
    reply.headers.emplace_back(header, text);
  };
  tell("po33-peak", r->peak);
  tell("po33-in-peak", r->in_peak);
  resolver.respond(std::move(reply));
}
void answer(shell::Resolver& resolver, Status& r) {
  // A value in a Status is an error, so the branches are the other way round than for a Result.
  // Success answers with JSON null.
  if (r) {
    reject_po33(resolver, *r);
  } else {
    resolver.resolve(shell::Json(nullptr));
  }
}
void answer(shell::Resolver& resolver, Result<BackupInspection>& r) {
  if (r) {
    resolver.respond(shell::Reply::json_raw(inspection_json(*r)));
  } else {
    reject_po33(resolver, r.error());
  }
}

// Runs `job` on the blocking pool and answers the request with what it returns; a job
// that throws answers internal with the fault's description.
template <class Job>
void answer_blocking(shell::Request& req, Job job) {
  shell::run_blocking(
      req,
      [job = std::move(job)](shell::Request& r) mutable {
        // The job and all it held are gone, and freed memory given back, before the answer:
        // a decode's buffers would otherwise still count against the process when it lands.
        auto run = [&job] {
          // The outer lambda holds the job and lives on until after the answer. Moving the job
          // into a local destroys its captures as soon as run returns, so run can be called just
          // once.
          Job done = std::move(job);
          return done();
        };
        auto result = run();
        // Must follow run, when the job's buffers have been freed, and come before the answer.
        shell::give_back_freed_memory();
        answer(r.resolver, result);
      },
      [](shell::Resolver& resolver, const std::string& text) { reject_po33(resolver, po33_error("internal", text)); });
}

// Moves the request into a task on the worker pool; `body` runs there.
template <class Body>
void spawn_task(shell::Request req, Body body) {
  // Fetched first, because req is moved into the task in the same statement that uses the runtime.
  shell::Runtime* runtime = req.app.runtime;
  runtime->spawn([req = std::move(req), body = std::move(body)]() mutable {
    // A request whose client has gone ends here, before its input is read or any heavy work
    // starts.
    if (req.cancelled()) return reject_po33(req.resolver, po33_error("internal", "the client left"));
    // Catches what the body throws on the worker pool. A job passed on to the blocking pool has
    // its own handler in answer_blocking.
    try {
      body(req);
    } catch (const std::exception& e) {
      reject_po33(req.resolver, po33_error("internal", e.what()));
    }
  });
}

}  // namespace

void spawn_po33_inspect(shell::Request req) {
  spawn_task(std::move(req), [](shell::Request& req) {
    auto uploads = shell::managed_state<Uploads>(req, "Uploads");
    if (!uploads) return;
    auto body = request_body_capped(req, *uploads);
    if (!body) return reject_po33(req.resolver, body.error());
    // Input errors were answered above, on the worker pool; the job gets just the bytes it needs
    // and owns them.
    answer_blocking(req, [body = std::move(*body)]() { return inspect_blocking(body); });
  });
}

void spawn_po33_decode_wav(shell::Request req) {
  spawn_task(std::move(req), [](shell::Request& req) {
    auto uploads = shell::managed_state<Uploads>(req, "Uploads");
    if (!uploads) return;
    auto recording = [&]() -> Result<WavRecording> {
      auto body = request_body(req, *uploads);
      if (!body) return body.error();
      return read_backup_wav(body->data(), body->size());
      // The input goes here, before the decoder's memory is taken.
    }();
    if (!recording) return reject_po33(req.resolver, recording.error());
    // The job owns the samples and holds its own copy of client_gone, so both last as long as the
    // decode that reads them through bare pointers.
    answer_blocking(req, [rec = std::move(*recording), gone = req.client_gone]() {
      return decode_wav_blocking(rec.samples.data(), rec.samples.size(), rec.frames, rec.sample_rate, gone.get());
    });
  });
}

void spawn_po33_decode_take(shell::Request req) {
  spawn_task(std::move(req), [](shell::Request& req) {
    auto uploads = shell::managed_state<Uploads>(req, "Uploads");
    if (!uploads) return;
    auto store = shell::managed_state<Store<Take>>(req, "Store<Take>");
    if (!store) return;
    // Read before the body, so a bad header leaves a staged upload in place.
    auto ids = parse_take_ids(req);
    if (!ids) return reject_po33(req.resolver, ids.error());
    auto recording = [&]() -> Result<WavRecording> {
      auto body = request_body(req, *uploads);
      if (!body) return body.error();
      return read_backup_wav(body->data(), body->size());
    }();
    if (!recording) return reject_po33(req.resolver, recording.error());
    // The lambda is mutable so that the recording can be moved on into the decode instead of being
    // copied. The store is captured as well, since the decode uses it after this task has ended.
    answer_blocking(req, [rec = std::move(*recording), ids = std::move(*ids), store, gone = req.client_gone]() mutable {
      return decode_take_blocking(std::move(rec), ids, store, gone.get());
    });
  });
}

void spawn_po33_export_sound(shell::Request req) {
  spawn_task(std::move(req), [](shell::Request& req) {
    auto uploads = shell::managed_state<Uploads>(req, "Uploads");
    if (!uploads) return;
    auto body = request_body_capped(req, *uploads);
    if (!body) return reject_po33(req.resolver, body.error());
    auto selector = header_u8(req, "po33-selector");
    if (!selector) return reject_po33(req.resolver, selector.error());
    // The selector is copied out of its result, so the job refers to nothing in this task.
    answer_blocking(req, [body = std::move(*body), s = *selector]() { return export_sound_blocking(body, s); });
  });
}

void spawn_po33_object_bytes(shell::Request req) {
  spawn_task(std::move(req), [](shell::Request& req) {
    auto uploads = shell::managed_state<Uploads>(req, "Uploads");
    if (!uploads) return;
    auto body = request_body_capped(req, *uploads);
    if (!body) return reject_po33(req.resolver, body.error());
    auto kind = header_u8(req, "po33-kind");
    if (!kind) return reject_po33(req.resolver, kind.error());
    // The number goes to vorlig unchanged as the object kind, so anything but 0 and 1 is stopped
    // here.
    if (*kind > 1) return reject_po33(req.resolver, po33_error("internal", "bad po33-kind"));
    auto selector = header_u8(req, "po33-selector");
    if (!selector) return reject_po33(req.resolver, selector.error());
    answer_blocking(req, [body = std::move(*body), k = *kind, s = *selector]() {
      return object_bytes_blocking(body, k, s);
    });
  });
}

namespace {

// A part of a gathered source: its frames are stored as mono f32, answered with null.
void store_part(shell::Request& req, std::shared_ptr<Uploads> uploads, const std::string& token, std::optional<PcmFormat> format) {
  if (!format) return reject_po33(req.resolver, po33_error("internal", "a part needs a po33-in-format of frames"));
  // Token and format are known already; index, count and frames are filled in below as their
  // headers are read.
  ResamplePart part{token, 0, *format, 0, 0};
  // The header is there: the caller takes this path only after finding po33-part.
  const std::string& spec = *req.header("po33-part");
  const auto slash = spec.find('/');
  // The header reads "index/count", so "2/5" gives 2 and 5. Without a slash, or with a bad index,
  // index is empty, count then stays empty too, and the one test of count covers every case. Only
  // the range of each number is checked here, not how they relate.
  const auto index = header_text(spec) && slash != std::string::npos ? parse_decimal(std::string_view(spec).substr(0, slash), kMaxResampleParts) : std::nullopt;
  const auto count = index ? parse_decimal(std::string_view(spec).substr(slash + 1), kMaxResampleParts) : std::nullopt;
  if (!count) return reject_po33(req.resolver, po33_error("internal", "bad po33-part header"));
  part.index = unsigned(*index);
  part.count = unsigned(*count);
  const std::string* frames = req.header("po33-in-frames");
  const auto n = frames && header_text(*frames) ? parse_decimal(*frames, kMaxResampleFrames) : std::nullopt;
  if (!n) return reject_po33(req.resolver, po33_error("internal", "missing or bad po33-in-frames header"));
  part.frames = *n;
  // A part must arrive in the request itself; an upload id is not accepted for it.
  if (!req.raw_body) return reject_po33(req.resolver, po33_error("internal", "expected a raw body"));
  answer_blocking(req, [part = std::move(part), body = std::move(req.body), uploads = std::move(uploads)]() mutable -> Status {
    Status stored = store_resample_part(*uploads, part, body);
    // The part's bytes are let go as soon as it is stored, before the request is answered.
    shell::release_body(std::move(body));
    return stored;
  });
}

}  // namespace

void spawn_po33_resample(shell::Request req) {
  spawn_task(std::move(req), [](shell::Request& req) {
    auto uploads = shell::managed_state<Uploads>(req, "Uploads");
    if (!uploads) return;
    auto rate = [&](std::string_view name) -> Result<double> {
      const std::string* h = req.header(name);
      double v = 0;
      if (h && header_text(*h)) {
        // The whole text must be used up. The fixed format knows no exponent, so "48000" and
        // "44100.5" pass, while "4.8e4" stops at the e and "48000Hz" at the H, and both are
        // refused. The parsing doesn't depend on the locale.
        auto [end, ec] = std::from_chars(h->data(), h->data() + h->size(), v, std::chars_format::fixed);
        if (ec == std::errc() && end == h->data() + h->size()) return v;
      }
      return po33_error("internal", "missing or bad " + std::string(name) + " header");
    };
    // A part of a gathered source is only stored: the rates come with the request that resamples it.
    const std::string* gather = req.header("po33-gather");
    // Needs both headers. Without po33-gather a po33-part header has no effect, and the request is
    // treated as a plain resample.
    const bool part = gather && req.header("po33-part");
    auto in_rate = rate("po33-in-rate");
    auto out_rate = rate("po33-out-rate");
    // Both rates are parsed in any case, but a bad one is an error only when the request
    // resamples. Past the return for parts, both are known to be good and can be dereferenced.
    if (!part && !in_rate) return reject_po33(req.resolver, in_rate.error());
    if (!part && !out_rate) return reject_po33(req.resolver, out_rate.error());
    // The body is mono f32 unless it says it is PCM frames of another kind or channel count.
    std::optional<PcmFormat> format;
    if (const std::string* text = req.header("po33-in-format")) {
      format = parse_pcm_format(*text);
      if (!format) return reject_po33(req.resolver, po33_error("internal", "bad po33-in-format header"));
    }
    if (gather && !header_text(*gather)) return reject_po33(req.resolver, po33_error("internal", "bad po33-gather header"));
    if (part) return store_part(req, uploads, *gather, format);
    auto gone = req.client_gone;
    if (gather) {
      // The samples were sent before as parts, so a body here would be ambiguous and is refused.
      // The request must still be marked as raw, with nothing in it.
      if (!req.raw_body || !req.body.empty()) {
        return reject_po33(req.resolver, po33_error("internal", "a gathered source is resampled without a body"));
      }
      auto samples = take_resample_gather(*uploads, *gather);
      if (!samples) return reject_po33(req.resolver, samples.error());
      // Gathered samples are mono f32, so bytes divided by 4 are frames: 192000 bytes are 48000
      // frames.
      if (Status bad = check_resample(samples->size() / sizeof(float), *in_rate, *out_rate)) return reject_po33(req.resolver, *bad);
      return answer_blocking(req, [samples = std::move(*samples), in = *in_rate, out = *out_rate, gone]() mutable {
        return resampled(std::move(samples), in, out, gone.get());
      });
    }
    auto body = request_body(req, *uploads);
    if (!body) return reject_po33(req.resolver, body.error());
    // Without a format header the default applies. block() is the number of bytes that make up a
    // frame, which turns the body's size into a frame count below.
    const PcmFormat pcm = format.value_or(PcmFormat{});
    // Refused before any work: what is asked, and how long the answer would be.
    if (Status bad = check_resample(body->size() / pcm.block(), *in_rate, *out_rate)) return reject_po33(req.resolver, *bad);
    answer_blocking(req, [body = std::move(*body), in = *in_rate, out = *out_rate, pcm, gone]() mutable -> Result<Resampled> {
      // The conversion to mono runs in the job because it touches every sample. Body and mono
      // samples are both moved along, so no extra copy is made on this side.
      auto mono = mono_f32_from_pcm(std::move(body), pcm);
      if (!mono) return mono.error();
      return resampled(std::move(*mono), in, out, gone.get());
    });
  });
}

}  // namespace kestrine::po33
