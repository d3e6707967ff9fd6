// PO-33 commands and the managed state they share: staged uploads, kept takes, the
// backup WAV reader and the replies of the decode, inspect and export commands.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/result.h"
#include "shell/shell.h"

struct vorlig_take;
struct vorlig_backup;
struct vorlig_decode_report;
struct vorlig_decode_options;

namespace kestrine::po33 {

// ---- Errors ----------------------------------------------------------------------

// The error of every PO-33 command: {code, detail, take}, "take" only when set.
struct Po33Error {
  std::string code;
  std::string detail;
  std::optional<std::uint32_t> take;

  std::string to_json() const;  // the JSON text
  bool operator==(const Po33Error&) const = default;
};

Po33Error po33_error(std::string_view code, std::string_view detail);
std::string po33_error_json(const Po33Error& error);
// Answers the request with the error value.
void reject_po33(shell::Resolver& resolver, const Po33Error& error);

// A value or the error that stopped it.
template <class T>
using Result = common::Result<T, Po33Error>;

// No value: success or the error.
using Status = std::optional<Po33Error>;

// ---- vorlig's interface version --------------------------------------------------

inline constexpr std::uint32_t kVorligAbi = 3;

// Asks vorlig once per process (safe from any thread) whether it speaks interface 3;
// every later call answers from that. Mismatch: internal "vorlig ABI mismatch".
// Test builds: KESTRINE_TEST_VORLIG_ABI=<n> stands in for the reported version.
Status ensure_vorlig_abi();
// The version the one-time check saw (runs the check when it has not run yet).
std::uint32_t vorlig_abi_reported();
// For the set-up hook: runs the check and, on a mismatch, gives the error line
// "vorlig ABI {} does not match the binding ({}); PO-33 disabled" to log under
// the target `app_lib::po33`.
std::optional<std::string> vorlig_abi_setup_line();

// ---- Backup WAV reader (wav.cpp) ---------------------------------------------------

inline constexpr std::uint64_t kMaxWavBytes = 276'545'536;
inline constexpr std::uint64_t kMaxDecodeEstimate = 536'870'912;

struct WavRecording {
  std::vector<float> samples;  // interleaved left, right
  std::uint32_t channels = 2;
  std::uint64_t frames = 0;
  std::uint32_t sample_rate = 0;
};

// What the reader learns from the headers before converting anything.
struct WavLayout {
  std::uint16_t format = 0;  // 1 PCM, 3 float (after the extensible sub-format)
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t bits = 0;
  std::uint64_t data_start = 0;
  std::uint64_t data_end = 0;
  std::uint64_t header_frames = 0;
  std::uint64_t estimate = 0;  // bytes the decode would need
};

// Checks a backup recording's headers and limits (everything but the conversion).
Result<WavLayout> check_backup_wav(const std::uint8_t* bytes, std::uint64_t len);
// Checks and converts; pure apart from the interface check.
Result<WavRecording> read_backup_wav(const std::uint8_t* bytes, std::uint64_t len);

// ---- Staged uploads (upload.cpp) ---------------------------------------------------

inline constexpr std::size_t kMaxChunkText = 5'592'408;
inline constexpr std::size_t kMaxChunkBytes = 4'194'304;
inline constexpr std::size_t kMaxUploads = 2;

struct Po33Upload {
  shell::Bytes bytes;  // received so far
  std::uint64_t total = 0;
};

// PCM frames as po33_resample takes them: little-endian samples of one kind, `channels`
// interleaved (header po33-in-format: "f32le" for mono floats, else kind "/" channels).
struct PcmFormat {
  enum class Sample { f32, s16, s24, s32 };
  Sample sample = Sample::f32;
  unsigned channels = 1;
  std::size_t block() const;  // bytes per frame
};
inline constexpr unsigned kMaxPcmChannels = 32;
// "f32le", or "s16le", "s24le", "s32le" or "f32le" then "/" and 1..kMaxPcmChannels.
std::optional<PcmFormat> parse_pcm_format(std::string_view text);

// A source whose parts come to po33_resample side by side, gathered into its mono f32
// samples (see store_resample_part).
struct ResampleGather {
  std::string token;
  std::uint64_t frames = 0;
  PcmFormat format;
  std::vector<bool> claimed;  // by part: taken by a request
  std::vector<bool> stored;   // by part: written whole
  std::once_flag made;        // `samples` is sized once, by the first part to come
  shell::Bytes samples;
};

// Managed state: staged uploads by id (from 1 upward, 0 skipped on wrap-around), and the
// resample sources being gathered (oldest first, at most kMaxResampleGathers).
struct Uploads {
  std::mutex mutex;
  std::map<std::uint32_t, Po33Upload> uploads;
  std::uint32_t last = 0;
  std::deque<std::shared_ptr<ResampleGather>> gathers;
};

// Strict standard base64 (padded, no blanks, unused bits zero); nullopt when it is not.
std::optional<shell::Bytes> decode_base64_strict(std::string_view text);

Result<std::uint32_t> upload_begin(Uploads& uploads, std::uint64_t total);
Status append_upload_chunk(Uploads& uploads, std::uint32_t id, std::uint64_t offset, std::string_view data);
void remove_upload(Uploads& uploads, std::uint32_t id);
// Removes the upload (gone in every case) and hands over its bytes when complete.
Result<shell::Bytes> take_upload(Uploads& uploads, std::uint32_t id);

// ---- Kept takes (takes.cpp) --------------------------------------------------------

inline constexpr std::size_t kMaxKeptTakes = 4;
inline constexpr std::size_t kMaxNamedTakes = 3;

// One kept take: vorlig's demodulated take, and the frame count and rate of the
// recording it came from. Frees the vorlig take when the last reference goes.
struct Take {
  vorlig_take* take = nullptr;
  std::uint64_t frames = 0;
  std::uint32_t sample_rate = 0;

  Take() = default;
  Take(vorlig_take* t, std::uint64_t f, std::uint32_t rate) : take(t), frames(f), sample_rate(rate) {}
  Take(const Take&) = delete;
  Take& operator=(const Take&) = delete;
  ~Take();
};

// Managed state: kept items by id (from 1 upward, 0 skipped on wrap-around). The
// registry holds it by shared pointer, so a decode worker keeps its own handle; the
// items are shared so a merge runs outside the lock.
template <class T>
struct Store {
  std::mutex mutex;
  std::map<std::uint32_t, std::shared_ptr<T>> items;
  std::uint32_t last = 0;
};

// Removes one kept take; the reference goes with the returned pointer.
std::shared_ptr<Take> take_store_remove(std::map<std::uint32_t, std::shared_ptr<Take>>& takes, std::uint32_t id);

// A stretch of one take's recording in the joined recording (index into the merge list).
struct JoinedSpan {
  std::size_t take = 0;
  std::uint64_t start_frame = 0;
  std::uint64_t end_frame = 0;
  bool operator==(const JoinedSpan&) const = default;
};

struct JoinRecord {
  std::uint64_t packet = 0;
  std::uint64_t take = 0;
  double start_frame = -1;
};

std::vector<std::uint64_t> take_frame_bounds(const std::vector<std::shared_ptr<Take>>& takes);
// A chain of take stretches that plays packets 0..packets-1 once each, or none.
std::optional<std::vector<JoinedSpan>> join_takes(const std::vector<JoinRecord>& records, std::uint64_t packets,
                                                  const std::vector<std::uint64_t>& frame_bounds);

// The blocking work of po33_decode_take.
Result<shell::Bytes> decode_take_blocking(WavRecording recording, const std::vector<std::uint32_t>& named,
                                          const std::shared_ptr<Store<Take>>& store,
                                          const std::atomic<bool>* stop = nullptr);

// ---- Decode replies, inspection and extraction (mod.cpp) ---------------------------

inline constexpr std::uint64_t kMaxBackupBody = 16'777'216;

Status check_stereo_channels(const float* samples, std::uint64_t count);
Po33Error status_error(int status);
// The error for a recording in which no backup was found (status -10 or -11, with the decode
// report of that attempt): why, when the recording shows it was compressed, filtered or mono
// on the way; otherwise status_error.
Po33Error no_backup_error(int status, const vorlig_decode_report& report, const float* samples,
                          std::uint64_t frames, std::uint32_t sample_rate);
// Why a recording that the decoder could not read whole shows it was compressed, filtered or
// mono on the way (code compressed or same-channels), or none when it shows nothing of the kind.
std::optional<Po33Error> recording_reason(const vorlig_decode_report& report, const float* samples,
                                         std::uint64_t frames, std::uint32_t sample_rate);

struct ObjectSummary {
  std::uint8_t index = 0;
  std::uint64_t bytes = 0;
  std::uint64_t chunk_count = 0;
  bool selected_again = false;
  struct Header {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    std::uint8_t byte8 = 0;
    bool bounds_valid = false;
  };
  std::optional<Header> provisional_header;  // sounds only
};

struct BackupInspection {
  std::uint64_t packet_count = 0;
  std::uint64_t body_bytes = 0;
  bool objects_ok = false;
  std::vector<ObjectSummary> patterns;
  std::vector<ObjectSummary> sounds;
};

struct BackupDecodeReport {
  std::uint32_t sample_rate = 0;
  std::uint64_t frames = 0;
  std::uint64_t packet_count = 0;
  std::uint64_t body_bytes = 0;
  bool channels_swapped = false;
  int timing = 0;
  double active_start_sec = 0;
  double active_end_sec = 0;
  double coherence[2] = {0, 0};
};

struct TakeMerge {
  std::vector<std::uint32_t> takes;
  std::uint64_t single_copy_packets = 0;
  std::uint64_t realignments = 0;
  struct Span {
    std::uint32_t take = 0;
    std::uint64_t start_frame = 0;
    std::uint64_t end_frame = 0;
  };
  std::vector<Span> joined;
};

// Owns a vorlig backup.
struct BackupDeleter {
  void operator()(vorlig_backup* b) const;
};
using BackupPtr = std::unique_ptr<vorlig_backup, BackupDeleter>;

Result<BackupPtr> backup_from_body(const std::uint8_t* bytes, std::uint64_t len);
BackupInspection inspect_backup(const vorlig_backup* backup);
// Their JSON texts, keys in the order the replies have always given them.
std::string inspection_json(const BackupInspection& inspection);
std::string report_json(const BackupDecodeReport& report);
BackupDecodeReport report_from(const vorlig_decode_report& r, std::uint64_t frames, std::uint32_t rate);
// u32 LE JSON length, the JSON {report, inspection, merge?}, then the body.
Result<shell::Bytes> write_decode_response(const BackupDecodeReport& report, const BackupInspection& inspection,
                                           const TakeMerge* merge, const std::uint8_t* body, std::uint64_t body_len);

Result<BackupInspection> inspect_blocking(const shell::Bytes& body);
Result<shell::Bytes> decode_wav_blocking(const float* samples, std::uint64_t count, std::uint64_t frames,
                                         std::uint32_t sample_rate, const std::atomic<bool>* stop = nullptr);
// Makes a decode with `options` end early (VORLIG_ERR_CANCELLED) once `stop` is set: the
// decoder looks between its steps. Nothing when `stop` is null.
void stop_decode_when(vorlig_decode_options& options, const std::atomic<bool>* stop);
shell::Bytes write_sound_wav(const std::int16_t* samples, std::uint64_t n);
Result<shell::Bytes> export_sound_blocking(const shell::Bytes& body, std::uint8_t selector);
Result<shell::Bytes> object_bytes_blocking(const shell::Bytes& body, std::uint8_t kind, std::uint8_t selector);

// ---- Request input -----------------------------------------------------------------

// True when every byte is visible ASCII or a tab.
bool header_text(std::string_view value);
// Optional "+", then digits only, within max.
std::optional<std::uint64_t> parse_decimal(std::string_view value, std::uint64_t max);
Result<shell::Bytes> request_body(shell::Request& req, Uploads& uploads);
Result<shell::Bytes> request_body_capped(shell::Request& req, Uploads& uploads);
Result<std::uint8_t> header_u8(const shell::Request& req, std::string_view name);
Result<std::vector<std::uint32_t>> parse_take_ids(const shell::Request& req);

// ---- Resampling (resample.cpp) -----------------------------------------------------

// What a resample may be asked for: the rates a sound is read at or played at (the page
// reads files of 3 to 768 kHz and plays them at 48 kHz, at most 16 times either way), and
// sounds of at most two minutes at their rate. Anything else is refused before any work: a
// far larger ratio keeps soxr busy for minutes or without end, and the answer grows with it.
inline constexpr double kMinResampleRate = 3'000;
inline constexpr double kMaxResampleRate = 768'000;
inline constexpr double kMaxResampleRatio = 16;
inline constexpr std::uint64_t kMaxResampleSeconds = 120;
// Largest input a resample request takes, in frames (two minutes at 768 kHz).
inline constexpr std::uint64_t kMaxResampleFrames = 768'000ull * kMaxResampleSeconds;

// Refuses a rate outside kMinResampleRate..kMaxResampleRate (code sample-rate, naming the
// header), rates further apart than kMaxResampleRatio (sample-rate) or `frames` longer than
// kMaxResampleSeconds at in_rate (code too-long).
Status check_resample(std::uint64_t frames, double in_rate, double out_rate);

// The command's work: a raw body of little-endian mono f32 samples in, the same out, from
// in_rate to out_rate with libsoxr at its high quality (sox's default), giving exactly
// floor(frames × out_rate / in_rate) frames; refused as check_resample says. `peak`, when
// given, gets the answer's largest magnitude, `in_peak` the input's (NaN when a sample is
// NaN). The work stops, answering internal "the client left", once `gone` is set.
Result<shell::Bytes> resample_body(shell::Bytes body, double in_rate, double out_rate, float* peak = nullptr,
                                   float* in_peak = nullptr, const std::atomic<bool>* gone = nullptr);

// A body of PCM frames as the mono f32 body the page's WAV reader makes of the same frames
// (so both sides give the same bits): each sample as f32 (integers over 2^15, 2^23 or 2^31),
// the channels added in f32, the sum divided by their count.
Result<shell::Bytes> mono_f32_from_pcm(shell::Bytes body, PcmFormat format);
// The same for 16-bit frames of `channels` (1 or 2).
Result<shell::Bytes> mono_f32_from_s16(shell::Bytes body, unsigned channels);

// Parts of one source: part `index` of `count` holds frames [frames × index / count,
// frames × (index + 1) / count) of the source named by `token`. A workaround for the served
// page, kept until Chromium uploads one large body as fast as a few bodies of its size side
// by side (today about half as fast); the desktop window sends each source whole.
inline constexpr unsigned kMaxResampleParts = 8;
inline constexpr std::size_t kMaxResampleGathers = 2;
inline constexpr std::size_t kMaxGatherToken = 64;

struct ResamplePart {
  std::string token;
  std::uint64_t frames = 0;  // the whole source's
  PcmFormat format;
  unsigned index = 0;
  unsigned count = 0;
};

// Writes a part's frames as mono f32 into its source's samples (a new source beyond the
// limit drops the oldest). A part that does not fit its source, or comes twice, is refused.
Status store_resample_part(Uploads& uploads, const ResamplePart& part, const shell::Bytes& body);
// Hands over a source's samples once every part is stored; the source is gone in every case.
Result<shell::Bytes> take_resample_gather(Uploads& uploads, std::string_view token);

// ---- Commands ----------------------------------------------------------------------

// Inline commands: run to completion on the calling thread.
void po33_upload_begin(shell::Request& req, Uploads& uploads);
void po33_upload_chunk(shell::Request& req, Uploads& uploads);
void po33_upload_discard(shell::Request& req, Uploads& uploads);
// Reads ids (list of u32), removes every listed take under one lock, answers null.
void po33_discard_takes(shell::Request& req, Store<Take>& takes);

// Task commands: move the request into a task on the async runtime and return at once;
// the task answers the request when it ends.
void spawn_po33_decode_wav(shell::Request req);
void spawn_po33_decode_take(shell::Request req);
void spawn_po33_inspect(shell::Request req);
void spawn_po33_export_sound(shell::Request req);
void spawn_po33_object_bytes(shell::Request req);
// Raw f32 body (or PCM frames as po33-in-format says), headers po33-in-rate and
// po33-out-rate (decimal Hz); answers raw f32, with the answer's largest magnitude in header
// po33-peak and the mono input's in po33-in-peak (decimal, exact as f32) when finite.
// With po33-gather: a part (po33-part "index/count", po33-in-frames, po33-in-format)
// answers null once stored; the request without po33-part and with an empty body
// resamples the gathered source.
void spawn_po33_resample(shell::Request req);

}  // namespace kestrine::po33
