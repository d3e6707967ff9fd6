// Why a recording did not read, told truthfully: backups made here, then sent through the real
// lossy encoders (ffmpeg's AAC, lame, opusenc, oggenc), a telephone band and a mono downmix,
// and decoded back to WAV with ffmpeg, each say so; a clean take, a noisy one and takes that
// lost sound to a gap, a dropout or a cut never do. A read that succeeds is always the body
// that was sent.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "po33/po33.h"
#include "recorded_take.h"
#include "synth_backup.h"
#include "vorlig.h"

namespace kestrine::po33 {
namespace {

namespace fs = std::filesystem;

struct Answer {
  std::string code;  // "ok" for a read, else the error's code
  bool kept = false; // the error carries a kept take
  std::string detail;
};

std::string text(const Answer &a) { return a.code + (a.kept ? " (take kept)" : "") + (a.detail.empty() ? "" : ": " + a.detail); }

void put16(std::string &b, std::uint16_t v) {
  b.push_back(char(v & 0xFF));
  b.push_back(char(v >> 8));
}
void put32(std::string &b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(char((v >> (8 * i)) & 0xFF));
}

// 16-bit stereo PCM, as a recorder would keep it, peaking at half of full scale.
void write_wav16(const fs::path &path, const std::vector<float> &s, std::uint32_t rate) {
  float peak = 0;
  for (float v : s) peak = std::max(peak, std::fabs(v));
  const double gain = peak > 0 ? 0.5 / peak : 1;
  std::string b = "RIFF";
  put32(b, std::uint32_t(36 + 2 * s.size()));
  b += "WAVEfmt ";
  put32(b, 16);
  put16(b, 1);
  put16(b, 2);
  put32(b, rate);
  put32(b, rate * 4);
  put16(b, 4);
  put16(b, 16);
  b += "data";
  put32(b, std::uint32_t(2 * s.size()));
  for (float v : s) put16(b, std::uint16_t(std::int16_t(std::lround(v * gain * 32767))));
  std::ofstream(path, std::ios::binary) << b;
}

// The encoders and filters run as fixed commands on files this test writes.
void run(const std::string &command) {
  ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
}

struct Recording {
  const char *name;
  // Changes to the take as it is generated.
  void (*take)(synth_take_options &);
  // The command that turns in.wav into what is decoded (ffmpeg decodes it back to out.wav),
  // or empty for the take as generated.
  std::string through;
  // "ok" (reads), "compressed", "same-channels"; "kept" (as a take, kept with an answer but
  // those two) or "" (any answer but those two).
  const char *reason;
  // Rendered band-limited, as a real recording path keeps it (see recorded_take.h).
  bool band_limited = false;
};

class CodecReasons : public ::testing::Test {
 protected:
  void SetUp() override {
    // scripts/bootstrap installs them: a missing encoder is a broken set-up, not a skip.
    for (const char *tool : {"ffmpeg", "lame", "opusenc", "oggenc"}) {
      ASSERT_EQ(std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()), 0)
          << tool << " is missing: run scripts/bootstrap";
    }
    dir = fs::temp_directory_path() / ("po33-codecs-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const synth_body_options bo = body_options(11, 3, 4, 14000);  // about 3.6 s of backup sound
    ASSERT_EQ(synth_body_make(&bo, &body), 0);
  }
  void TearDown() override {
    synth_body_free(&body);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  std::vector<float> make(void (*change)(synth_take_options &), bool band_limited) {
    synth_take_options to;
    synth_take_options_init(&to, rate);
    to.seed = 4;
    to.lead_seconds = 0.5;
    to.trail_seconds = 0.5;
    if (change) change(to);
    if (band_limited) return recorded_take(body, to).samples;
    synth_take take{};
    EXPECT_EQ(synth_take_make(&body, &to, &take), 0);
    std::vector<float> s(take.samples, take.samples + 2 * take.frames);
    synth_take_free(&take);
    return s;
  }

  // The recording as the decoder gets it: through the encoder and back, then the WAV reader.
  Result<WavRecording> recording(const Recording &r, const std::string &stem) {
    const fs::path in = dir / (stem + "-in.wav"), out = dir / (stem + "-out.wav");
    write_wav16(in, make(r.take, r.band_limited), rate);
    fs::path wav = in;
    if (!r.through.empty()) {
      std::string c = r.through;
      for (const auto &[key, value] : {std::pair<std::string, std::string>{"{in}", in.string()},
                                       {"{out}", out.string()}, {"{tmp}", (dir / stem).string()},
                                       {"{rate}", std::to_string(rate)}}) {
        for (std::size_t at; (at = c.find(key)) != std::string::npos;) c.replace(at, key.size(), value);
      }
      run(c);
      wav = out;
    }
    std::ifstream f(wav, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    return read_backup_wav(bytes.data(), bytes.size());
  }

  Answer answer(const Result<shell::Bytes> &reply) {
    if (!reply) return {reply.error().code, reply.error().take.has_value(), reply.error().detail};
    // The framed reply ends with the body: it must be the one that was sent.
    const shell::Bytes &b = *reply;
    const std::uint32_t n = b[0] | (b[1] << 8) | (b[2] << 16) | (std::uint32_t(b[3]) << 24);
    const shell::Bytes got(b.begin() + 4 + n, b.end());
    if (got != shell::Bytes(body.bytes, body.bytes + body.length)) return {"WRONG BODY", false, ""};
    return {"ok", false, ""};
  }

  fs::path dir;
  synth_body body{};
  std::uint32_t rate = 48000;
};

// Decoding back at the recording's rate, as 16-bit PCM.
#define BACK " && ffmpeg -v error -y -i {tmp}.enc -ar {rate} -c:a pcm_s16le {out}"

TEST_F(CodecReasons, EachRecordingSaysWhyOrReadsRight) {
  const Recording recordings[] = {
      {"clean", nullptr, "", "ok"},
      {"noise that drowns it (3 dB SNR)", [](synth_take_options &o) { o.noise_by_snr = 1, o.snr_db = 3; }, "", ""},
      {"noise that loses a part (8 dB SNR)", [](synth_take_options &o) { o.noise_by_snr = 1, o.snr_db = 8; }, "", "kept"},
      {"a drifting, wobbling clock", [](synth_take_options &o) {
         o.drift_ppm = 300, o.wobble_depth = 0.002, o.wobble_hz = 0.7, o.carrier_offset = 20;
       }, "", "ok"},
      {"a 300 ms gap of digital silence", [](synth_take_options &o) { o.dropouts[0] = {4000, 1172}, o.dropout_count = 1; }, "", "kept"},
      {"an 80 ms dropout", [](synth_take_options &o) { o.dropouts[0] = {6000, 312}, o.dropout_count = 1; }, "", "kept"},
      {"an 80 ms dropout on a drifting, wobbling clock", [](synth_take_options &o) {
         o.drift_ppm = 300, o.wobble_depth = 0.002, o.wobble_hz = 0.7, o.carrier_offset = 20;
         o.dropouts[0] = {6000, 312}, o.dropout_count = 1;
       }, "", "kept"},
      {"an 80 ms cut", [](synth_take_options &o) { o.cuts[0] = {6000, 312}, o.cut_count = 1; }, "", "kept"},
      {"three short gaps", [](synth_take_options &o) {
         for (int i = 0; i < 3; i++) o.dropouts[i] = {std::size_t(2000 + 3500 * i), 40};
         o.dropout_count = 3;
       }, "", "kept"},
      {"too loud: clipped 40 dB over", nullptr, "ffmpeg -v error -y -i {in} -af volume=40dB -c:a pcm_s16le {out}", ""},
      {"too quiet: 84 dB down, a few 16-bit steps", nullptr, "ffmpeg -v error -y -i {in} -af volume=-84dB -c:a pcm_s16le {out}", ""},
      {"AAC 128k (ffmpeg aac)", nullptr, "ffmpeg -v error -y -i {in} -c:a aac -b:a 128k -f mp4 {tmp}.enc" BACK, "compressed"},
      {"MP3 128k (lame -b 128)", nullptr, "lame --quiet -b 128 {in} {tmp}.enc" BACK, "compressed"},
      {"Opus 64k (opusenc)", nullptr, "opusenc --quiet --bitrate 64 {in} {tmp}.enc" BACK, "compressed"},
      {"Vorbis q3 (oggenc)", nullptr, "oggenc -Q -q 3 -o {tmp}.enc {in}" BACK, "compressed"},
      {"AAC 128k of a band-limited take", nullptr, "ffmpeg -v error -y -i {in} -c:a aac -b:a 128k -f mp4 {tmp}.enc" BACK,
       "compressed", true},
      {"Opus 64k of a band-limited take", nullptr, "opusenc --quiet --bitrate 64 {in} {tmp}.enc" BACK, "compressed", true},
      {"a 300-3,400 Hz band", nullptr,
       "ffmpeg -v error -y -i {in} -af highpass=f=300,highpass=f=300,lowpass=f=3400,lowpass=f=3400 -c:a pcm_s16le {out}",
       "compressed"},
      {"a mono downmix", nullptr,
       "ffmpeg -v error -y -i {in} -af \"pan=stereo|c0=0.5*c0+0.5*c1|c1=0.5*c0+0.5*c1\" -c:a pcm_s16le {out}",
       "same-channels"},
  };
  std::string table;
  int i = 0;
  for (std::uint32_t at : {44100u, 48000u}) {
    rate = at;
    table += "at " + std::to_string(rate) + " Hz:\n";
    for (const auto &r : recordings) {
      SCOPED_TRACE(testing::Message() << r.name << " at " << rate << " Hz");
      auto rec = recording(r, "r" + std::to_string(i++));
      if (!rec) {
        ADD_FAILURE() << rec.error().detail;
        continue;
      }
      const auto &s = rec->samples;
      const Answer whole = answer(decode_wav_blocking(s.data(), s.size(), rec->frames, rec->sample_rate));
      auto store = std::make_shared<Store<Take>>();
      const Answer take = answer(decode_take_blocking(*rec, {}, store));
      table += std::string("  ") + r.name + "\n    as a file: " + text(whole) + "\n    as a take: " + text(take) + "\n";
      const std::string want = r.reason;
      for (const Answer *a : {&whole, &take}) {
        EXPECT_NE(a->code, "WRONG BODY");
        if (want == "ok" || want == "compressed" || want == "same-channels") {
          EXPECT_EQ(a->code, want) << text(*a);
        } else {
          EXPECT_NE(a->code, "compressed") << text(*a);
          EXPECT_NE(a->code, "same-channels") << text(*a);
        }
      }
      // The decoder found the backup's start: the take is kept for another to fill its gap.
      if (want == "kept") {
        EXPECT_TRUE(take.kept) << text(take);
      }
    }
  }
  std::printf("Answers by recording:\n%s", table.c_str());
}

}  // namespace
}  // namespace kestrine::po33
