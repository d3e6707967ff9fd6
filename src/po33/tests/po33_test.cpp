// PO-33 command pieces: the backup WAV reader (hand-made headers and a sox matrix),
// staged uploads, request headers, the stereo check, inspection, the decode reply,
// sound export and object bytes, and the chain of joined take stretches.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "po33/po33.h"
#include "pocketwire.h"
#include "synth_backup.h"
#include "vorlig.h"

namespace kestrine::po33 {
namespace {

using shell::Bytes;

// ---- Helpers -----------------------------------------------------------------------

void put16(Bytes& b, std::uint16_t v) {
  // Low byte first, as RIFF fields are stored; building it by shifts gives the same bytes on a
  // host of either byte order.
  b.push_back(std::uint8_t(v));
  b.push_back(std::uint8_t(v >> 8));
}
void put32(Bytes& b, std::uint32_t v) {
  // Little-endian like put16: 0x80000000 becomes 00 00 00 80.
  for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
}
// Byte by byte: a range insert of the literal trips a false -Wstringop-overflow in GCC 12.
void tag(Bytes& b, const char* t) {
  // Takes exactly four characters and no terminator, so "fmt " has to carry its trailing blank.
  for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(t[i]));
}

// Builds a format chunk whose declared size and real length agree, so a case can ask for one that
// is too short. A size of 14 cuts off the bits field, 24 leaves the extension as zeros, and 40
// holds the full extensible layout with sub as the inner format.
Bytes fmt_chunk(std::uint16_t format, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                std::uint32_t size = 16, std::uint16_t sub = 0) {
  Bytes b;
  tag(b, "fmt ");
  put32(b, size);
  put16(b, format);
  put16(b, channels);
  put32(b, rate);
  // The division is whole-number: 20 bits counts as 2 bytes here, so the 20-bit case differs from
  // a 16-bit one in its bits field and nothing else.
  put32(b, rate * channels * (bits / 8));
  put16(b, std::uint16_t(channels * (bits / 8)));
  put16(b, bits);
  // The extension takes 24 bytes after the basic 16: 2 for its length, 2 for the valid bits, 4 for
  // the channel mask, 2 for sub and 14 for the rest of the GUID, 40 in all. The 24-byte case stays
  // below this limit and gets zeros instead.
  if (size >= 26) {
    put16(b, 22);
    put16(b, bits);
    put32(b, 3);
    put16(b, sub);
    static const std::uint8_t guid_rest[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                               0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    b.insert(b.end(), guid_rest, guid_rest + 14);
  }
  // Trims or zero-fills to the 8-byte chunk header plus size, and adds the pad byte that RIFF
  // requires after an odd size.
  b.resize(8 + size + (size & 1), 0);
  return b;
}

// A declared size replaces the real one without changing the payload, so a few bytes can stand for
// a recording of hundreds of megabytes. No pad byte is added; an odd payload would shift the chunk
// after it.
Bytes data_chunk(const Bytes& payload, std::optional<std::uint32_t> declared = std::nullopt) {
  Bytes b;
  tag(b, "data");
  // Tests whether a value was given, not whether it is nonzero: an explicit 0 is written as 0 and
  // does not fall back to the payload size.
  put32(b, declared ? *declared : std::uint32_t(payload.size()));
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

Bytes riff(std::initializer_list<Bytes> chunks) {
  Bytes b;
  tag(b, "RIFF");
  // The outer RIFF size stays 0 in these hand-made files. The cases that expect "ok" therefore
  // also show that the reader does not depend on it.
  put32(b, 0);
  tag(b, "WAVE");
  for (const auto& c : chunks) b.insert(b.end(), c.begin(), c.end());
  return b;
}

Bytes pcm16(std::initializer_list<std::int16_t> samples) {
  Bytes b;
  for (auto s : samples) put16(b, std::uint16_t(s));
  return b;
}

Result<WavRecording> read(const Bytes& b) { return read_backup_wav(b.data(), b.size()); }

// Folds a result into one string, "ok" or "code: detail", so a table can check the code and the
// sentence together.
std::string error_of(const Bytes& b) {
  auto r = read(b);
  return r ? std::string("ok") : r.error().code + ": " + r.error().detail;
}

// ---- WAV reader: headers -----------------------------------------------------------

TEST(BackupWav, RefusesWithTheCodeAndSentenceOfEachCheck) {
  // Four bytes, one 16-bit stereo frame: enough for the header checks, which most of these cases
  // stop at.
  const Bytes two = pcm16({1, 2});
  // The LIST chunk declares 3 bytes and is followed by a pad byte. A reader that skipped 8 + 3
  // bytes instead of 8 + 3 + 1 would look for the format chunk one byte early and miss it.
  Bytes odd_first = riff({Bytes{'L', 'I', 'S', 'T', 3, 0, 0, 0, 'a', 'b', 'c', 0}, fmt_chunk(1, 2, 48000, 16),
                          data_chunk(two)});
  // Limits are tried on both sides: 36000 and 36001 Hz, 96000 and 96001 Hz, 17,280,000 frames
  // (48000 x 360) and one more. The 573 MB comes from the declared 34,560,000 frames: 207,360,000
  // + 276,480,000 + 67,500,000 + 50,331,648 = 601,671,648 bytes, or 573.8 MiB with the fraction
  // dropped. In the last row the junk chunk claims more than the file holds, so the format chunk
  // behind it counts as its content and is not found.
  struct Case {
    const char* name;
    Bytes file;
    std::string want;
  } cases[] = {
      {"too short for RIFF", Bytes{'R', 'I', 'F', 'F'}, "not-wav: not a RIFF/WAVE file"},
      {"not WAVE", [] { auto b = riff({}); b[8] = 'X'; return b; }(), "not-wav: not a RIFF/WAVE file"},
      {"12 bytes", riff({}), "wav-format: no format chunk"},
      {"no fmt", riff({data_chunk(two)}), "wav-format: no format chunk"},
      {"no data", riff({fmt_chunk(1, 2, 48000, 16)}), "wav-format: no audio data"},
      {"fmt too short", riff({fmt_chunk(1, 2, 48000, 16, 14), data_chunk(two)}),
       "wav-format: the format chunk is too short"},
      {"extensible fmt of 24 bytes", riff({fmt_chunk(0xFFFE, 2, 48000, 24, 24), data_chunk(two)}),
       "wav-format: the extensible format chunk is too short"},
      {"zero rate", riff({fmt_chunk(1, 2, 0, 16), data_chunk(two)}), "wav-format: zero channels or sample rate"},
      {"zero channels", riff({fmt_chunk(1, 0, 48000, 16), data_chunk(two)}),
       "wav-format: zero channels or sample rate"},
      {"20-bit PCM", riff({fmt_chunk(1, 2, 48000, 20), data_chunk(two)}),
       "wav-format: format 1 at 20 bits is not supported"},
      {"A-law", riff({fmt_chunk(6, 2, 48000, 8), data_chunk(two)}), "wav-format: format 6 at 8 bits is not supported"},
      {"mono", riff({fmt_chunk(1, 1, 48000, 16), data_chunk(two)}), "mono: the recording has one channel"},
      {"three channels", riff({fmt_chunk(1, 3, 48000, 16), data_chunk(pcm16({1, 2, 3}))}),
       "wav-format: the recording has 3 channels, a backup has 2"},
      {"8-bit stereo", riff({fmt_chunk(1, 2, 48000, 8), data_chunk(two)}),
       "wav-format: a backup needs 16, 24 or 32-bit PCM or 32-bit float"},
      {"64-bit float", riff({fmt_chunk(3, 2, 48000, 64), data_chunk(Bytes(16, 0))}),
       "wav-format: a backup needs 16, 24 or 32-bit PCM or 32-bit float"},
      {"36000 Hz", riff({fmt_chunk(1, 2, 36000, 16), data_chunk(two)}),
       "sample-rate: 36000 Hz is not supported (up to 96 kHz)"},
      {"96001 Hz", riff({fmt_chunk(1, 2, 96001, 16), data_chunk(two)}),
       "sample-rate: 96001 Hz is not supported (up to 96 kHz)"},
      // A declared size is judged by its claim, even past the end of the file.
      {"one frame over 360 s at 48 kHz", riff({fmt_chunk(1, 2, 48000, 16), data_chunk(two, (17'280'000 + 1) * 4)}),
       "too-long: longer than 360 s"},
      {"24-bit 96 kHz for 360 s", riff({fmt_chunk(1, 2, 96000, 24), data_chunk(two, 34'560'000u * 6)}),
       "too-large: decoding would need about 573 MB; record at 48 kHz or split the recording"},
      {"36001 Hz", riff({fmt_chunk(1, 2, 36001, 16), data_chunk(two)}), "ok"},
      {"96000 Hz", riff({fmt_chunk(1, 2, 96000, 16), data_chunk(two)}), "ok"},
      {"exactly 360 s", riff({fmt_chunk(1, 2, 48000, 16), data_chunk(two, 17'280'000 * 4)}), "ok"},
      {"24-bit 48 kHz for 360 s", riff({fmt_chunk(1, 2, 48000, 24), data_chunk(two, 17'280'000u * 6)}), "ok"},
      {"odd chunk before fmt", odd_first, "ok"},
      {"chunk size near 4 GiB", riff({Bytes{'j', 'u', 'n', 'k', 0xFF, 0xFF, 0xFF, 0xFE}, fmt_chunk(1, 2, 48000, 16)}),
       "wav-format: no format chunk"},
  };
  // The name is streamed into the failure text because all rows share this one line.
  for (const auto& c : cases) EXPECT_EQ(error_of(c.file), c.want) << c.name;
}

TEST(BackupWav, FileSizeLimitIsCheckedBeforeAnythingElse) {
  // Not a WAV at all: only the length decides.
  Bytes big(kMaxWavBytes + 1, 0);
  EXPECT_EQ(error_of(big), "too-long: the file is larger than any backup can be");
  // Now exactly at the limit, so the size check passes and the zero bytes fail as a missing RIFF
  // header instead.
  big.pop_back();
  EXPECT_EQ(error_of(big), "not-wav: not a RIFF/WAVE file");
}

TEST(BackupWav, EstimateOfTheLongest48kHz24BitRecording) {
  // The payload is one 24-bit frame of 6 bytes, while the chunk claims 103,680,000 bytes, which is
  // 360 s at 48 kHz.
  auto file = riff({fmt_chunk(1, 2, 48000, 24), data_chunk(pcm16({0, 0, 0}), 17'280'000u * 6)});
  // The header's claim with a 44-byte header, as if the whole file were present.
  auto r = check_backup_wav(file.data(), file.size());
  // The header check accepts a claim larger than the buffer, so the estimate can be had from the
  // first bytes of a file.
  ASSERT_TRUE(r);
  // max(len, frames*6) + frames*8 + 360*187500 + 48 MiB; with the whole file present
  // its 44-byte header would add 44.
  EXPECT_EQ(r->estimate, 17'280'000ull * 6 + 17'280'000ull * 8 + 67'500'000ull + 50'331'648ull);
  // The sum is 103,680,000 + 138,240,000 + 67,500,000 + 50,331,648 = 359,751,648. The file here is
  // far shorter than frames*6, so the first term comes from the claim.
  EXPECT_EQ(r->estimate + 44, 359'751'692ull);
}

TEST(BackupWav, ConvertsEachEncodingAndLayout) {
  // Full scale is asymmetric: -32768 divides to exactly -1, while 32767 stays just below 1.
  // Dividing by 32767 would fail both.
  auto s16 = read(riff({fmt_chunk(1, 2, 48000, 16), data_chunk(pcm16({-32768, 32767, 0, 1}))}));
  ASSERT_TRUE(s16);
  EXPECT_EQ(s16->frames, 2u);
  EXPECT_EQ(s16->sample_rate, 48000u);
  EXPECT_EQ(s16->samples, (std::vector<float>{-1.0f, 32767.0f / 32768.0f, 0.0f, 1.0f / 32768.0f}));

  // Four little-endian samples: -8388608, 8388607, 1 and -1. The last one checks that the sign bit
  // of the third byte is extended.
  Bytes p24 = {0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0xFF};
  // Format 0xFFFE with sub 1 has to be read as plain PCM. A float holds each 24-bit value exactly,
  // so comparing with == is sound.
  auto s24 = read(riff({fmt_chunk(0xFFFE, 2, 44100, 24, 40, 1), data_chunk(p24)}));
  ASSERT_TRUE(s24) << s24.error().detail;
  EXPECT_EQ(s24->samples, (std::vector<float>{-1.0f, 8388607.0f / 8388608.0f, 1.0f / 8388608.0f, -1.0f / 8388608.0f}));

  Bytes p32;
  put32(p32, 0x80000000u);
  put32(p32, 0x7FFFFFFFu);
  auto s32 = read(riff({fmt_chunk(1, 2, 48000, 32), data_chunk(p32)}));
  ASSERT_TRUE(s32);
  // 2147483647 / 2147483648 has no float of its own and rounds to 1.0f, so at 32 bits the positive
  // peak does reach 1.
  EXPECT_EQ(s32->samples, (std::vector<float>{-1.0f, float(2147483647.0 / 2147483648.0)}));

  Bytes pf;
  for (float f : {0.25f, -3.5f}) {  // no clamping
    // Copies the bit pattern through an integer so that put32 can write it in little-endian order.
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    put32(pf, u);
  }
  // Sub 3 selects float inside the extensible layout, where the sub 1 used above selects PCM.
  auto sf = read(riff({fmt_chunk(0xFFFE, 2, 48000, 32, 40, 3), data_chunk(pf)}));
  ASSERT_TRUE(sf);
  EXPECT_EQ(sf->samples, (std::vector<float>{0.25f, -3.5f}));

  // An unsized (0) data chunk runs to the end, a trailing partial frame is ignored;
  // data before fmt reads the same.
  Bytes d = pcm16({100, -100, 200});
  // The six bytes make one 4-byte frame plus 2 bytes left over, hence the single frame expected
  // below.
  auto usual = read(riff({fmt_chunk(1, 2, 48000, 16), data_chunk(d, 0)}));
  // With the data chunk first, the reader has to keep its place until it has seen the format
  // chunk, since the frame size is not known before that.
  auto reversed = read(riff({data_chunk(pcm16({100, -100, 200, -200})), fmt_chunk(1, 2, 48000, 16)}));
  ASSERT_TRUE(usual && reversed);
  EXPECT_EQ(usual->frames, 1u);
  EXPECT_EQ(reversed->frames, 2u);
  EXPECT_EQ(reversed->samples[3], -200.0f / 32768.0f);

  // A size claim past the end converts what is there.
  auto claimed = read(riff({fmt_chunk(1, 2, 48000, 16), data_chunk(pcm16({1, 2, 3, 4}), 4000)}));
  ASSERT_TRUE(claimed);
  // The 8 bytes present give 2 frames; the claimed 4000 would have given 1000.
  EXPECT_EQ(claimed->frames, 2u);
}

// ---- WAV reader: a matrix written by sox, compared with what sox decodes -----------

std::string run(const std::string& cmd) {
  // Collects what the command prints on stdout. Its exit status is not looked at: a command that
  // can't run gives empty text, which the callers notice through their size or text comparisons.
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  // The output may be raw samples with zero bytes in them, so it is read with fread and appended
  // by count rather than as C strings.
  char buf[65536];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

Bytes slurp(const std::filesystem::path& p) {
  // A file that can't be opened gives an empty buffer, which the reader then refuses as not a WAV.
  // The stream-buffer iterator takes raw bytes and skips no whitespace.
  std::ifstream f(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

// Fixture for the tests that run the real sox and soxi. Each test gets a directory made in SetUp
// and removed with its contents in TearDown, so nothing carries over from one test to the next.
class SoxMatrix : public ::testing::Test {
 protected:
  void SetUp() override {
    // scripts/bootstrap installs sox, so a missing one is a broken set-up, not a reason to skip.
    ASSERT_EQ(std::system("command -v sox >/dev/null 2>&1"), 0) << "sox is missing: run scripts/bootstrap";
    // The process id keeps test processes running at the same time out of each other's files.
    dir = std::filesystem::temp_directory_path() / ("po33-sox-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    // dir is still empty when SetUp stopped at the sox check; gtest runs TearDown even then.
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
  std::filesystem::path dir;
};

TEST_F(SoxMatrix, SamplesMatchWhatSoxDecodes) {
  // Integer files are compared exactly with sox's own 32-bit integer decode (scaled by
  // 2^-31); float files with sox's float decode, which passes through 32-bit integers.
  struct Enc {
    // args goes into the sox command as it stands; integer picks which sox decode serves as the
    // reference and how strict the comparison is.
    const char* args;
    bool integer;
  } encodings[] = {{"-e signed-integer -b 16", true}, {"-e signed-integer -b 24", true},
                   {"-e signed-integer -b 32", true}, {"-e floating-point -b 32", false}};
  // Starts at the lowest rate the reader accepts, since 36000 is refused, and ends at the highest.
  const int rates[] = {36001, 44100, 48000, 96000};
  for (const auto& e : encodings) {
    for (int rate : rates) {
      // One name for all 16 combinations of encoding and rate, overwritten in each round.
      const auto wav = dir / "m.wav";
      const std::string label = std::string(e.args) + " @" + std::to_string(rate);
      // Two different tones, 0.05 s, dithered so the low bits are busy.
      run("sox -r " + std::to_string(rate) + " -c 2 -n " + e.args + " " + wav.string() +
          " synth 0.05 sine 1000 sine 2500 gain -3 dither -s 2>/dev/null");
      Bytes file = slurp(wav);
      // A plain WAV header takes 44 bytes, so anything longer has some samples. This catches a
      // failed sox run before the reader gets the blame.
      ASSERT_GT(file.size(), 44u) << label;
      auto rec = read(file);
      ASSERT_TRUE(rec) << label << ": " << rec.error().detail;
      EXPECT_EQ(rec->sample_rate, std::uint32_t(rate));
      const std::string raw = run("sox " + wav.string() + (e.integer ? " -t s32 -" : " -t f32 -") + " 2>/dev/null");
      // Both raw forms, s32 and f32, use 4 bytes per sample, so one size check serves either. It
      // also guards the indexing into rec->samples in the loop below.
      ASSERT_EQ(raw.size(), rec->samples.size() * 4) << label;
      ASSERT_EQ(rec->frames * 2, raw.size() / 4) << label;
      // Counts the samples that differ. The first three are printed in full and the rest are just
      // counted, so a wrong conversion does not flood the log.
      std::size_t off = 0;
      for (std::size_t i = 0; i < raw.size() / 4; ++i) {
        double want;
        if (e.integer) {
          std::int32_t v;
          std::memcpy(&v, raw.data() + 4 * i, 4);
          // The scaling is done in double and then rounded once to float, the precision of the
          // reader's samples. For 32-bit input this rounding loses low bits, and without it an
          // exact comparison would fail.
          want = double(float(double(v) * (1.0 / 2147483648.0)));
        } else {
          float v;
          std::memcpy(&v, raw.data() + 4 * i, 4);
          want = v;
        }
        // One step of a 32-bit integer is 2^-31, about 4.7e-10. The float path through sox can be
        // off by such a step, so 1e-9 leaves room for about two; integer input gets no slack.
        const double tolerance = e.integer ? 0 : 1e-9;
        if (std::fabs(want - double(rec->samples[i])) > tolerance) {
          if (off < 3) ADD_FAILURE() << label << " sample " << i << ": sox " << want << " reader " << rec->samples[i];
          ++off;
        }
      }
      EXPECT_EQ(off, 0u) << label;
    }
  }
}

// The sentences known from the hand-made headers, now from files that sox wrote, followed by the
// 360 s limit with a complete file instead of a false claim.
TEST_F(SoxMatrix, RefusesWhatABackupCannotBe) {
  struct Case {
    const char* in;
    const char* out;
    std::string want;
  } cases[] = {
      {"-r 48000 -c 1", "-b 16", "mono: the recording has one channel"},
      {"-r 48000 -c 3", "-b 16", "wav-format: the recording has 3 channels, a backup has 2"},
      {"-r 32000 -c 2", "-b 16", "sample-rate: 32000 Hz is not supported (up to 96 kHz)"},
      {"-r 48000 -c 2", "-b 8 -e unsigned-integer", "wav-format: a backup needs 16, 24 or 32-bit PCM or 32-bit float"},
  };
  for (const auto& c : cases) {
    const auto wav = dir / "r.wav";
    // in describes the generated signal and out the file encoding, which is why they stand on
    // either side of -n.
    run(std::string("sox ") + c.in + " -n " + c.out + " " + wav.string() + " synth 0.01 sine 440 2>/dev/null");
    EXPECT_EQ(error_of(slurp(wav)), c.want) << c.in << " " << c.out;
  }
  // 360 s plus one frame at 36,001 Hz, 16-bit: one frame over the limit.
  const auto longest = dir / "long.wav";
  // 36001 x 360 = 12,960,360, so 12,960,361 frames is the smallest recording that is too long at
  // this rate.
  run("sox -r 36001 -c 2 -n -b 16 " + longest.string() + " trim 0s 12960361s 2>/dev/null");
  Bytes file = slurp(longest);
  EXPECT_EQ(error_of(file), "too-long: longer than 360 s");
  // Cut one frame (4 bytes) off: exactly 360 s, accepted (sized data, so fix its size too).
  file.resize(file.size() - 4);
  // Walks the chunks from offset 12, just past the RIFF size and WAVE, until it finds data. The
  // condition keeps the 8-byte chunk header inside the buffer.
  for (std::size_t h = 12; h + 8 <= file.size();) {
    std::uint32_t size;
    std::memcpy(&size, file.data() + h + 4, 4);
    if (std::memcmp(file.data() + h, "data", 4) == 0) {
      // One 16-bit stereo frame. With the old size left in place the chunk would still claim the
      // extra frame, and the reader judges length by the claim.
      size -= 4;
      std::memcpy(file.data() + h + 4, &size, 4);
      break;
    }
    // Next chunk: the 8-byte header, the content, and a pad byte when the size is odd.
    h += 8 + size + (size & 1);
  }
  auto ok = read(file);
  ASSERT_TRUE(ok) << ok.error().detail;
  EXPECT_EQ(ok->frames, 12'960'360u);
}

// ---- Staged uploads ----------------------------------------------------------------

std::string b64(const Bytes& b) {
  // An encoder that shares no code with the decoder under test, so a mistake in one is not hidden
  // by the same mistake in the other.
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= b.size(); i += 3) {
    // Three bytes form 24 bits, which the inner loop emits as four 6-bit digits from the top down.
    std::uint32_t v = (b[i] << 16) | (b[i + 1] << 8) | b[i + 2];
    for (int k = 3; k >= 0; --k) out += a[(v >> (6 * k)) & 63];
  }
  // One byte left gives two digits and two pads: 'A' is 0x41, its digits are 16 and 16, and the
  // text is "QQ==". The unused low bits stay zero, which the strict decoder demands.
  if (b.size() - i == 1) {
    std::uint32_t v = b[i] << 16;
    out += a[(v >> 18) & 63];
    out += a[(v >> 12) & 63];
    out += "==";
  } else if (b.size() - i == 2) {
    // Two bytes left give three digits and one pad: "AB" has the digits 16, 20 and 8, so "QUI=".
    std::uint32_t v = (b[i] << 16) | (b[i + 1] << 8);
    out += a[(v >> 18) & 63];
    out += a[(v >> 12) & 63];
    out += a[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

TEST(Base64, AcceptsOnlyTheCanonicalPaddedForm) {
  // want is empty where the text must be refused. That differs from the first row, where the empty
  // text decodes successfully to no bytes.
  struct Case {
    std::string text;
    std::optional<Bytes> want;
  } cases[] = {
      {"", Bytes{}},
      {"QQ==", Bytes{'A'}},
      {"QUI=", Bytes{'A', 'B'}},
      {"QUJD", Bytes{'A', 'B', 'C'}},
      {"+/+/", Bytes{0xFB, 0xFF, 0xBF}},
      {"QQ", std::nullopt},
      {"QR==", std::nullopt},  // unused bits set
      {"QUJ=", std::nullopt},
      {"QU I", std::nullopt},
      {"QUI=\n", std::nullopt},
      {"Q===", std::nullopt},
      {"====", std::nullopt},
      {"QQ==QUJD", std::nullopt},
      {"QUJ-", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_base64_strict(c.text), c.want) << c.text;
  // Covers each byte value once. 256 is 85 groups of three plus one byte, so the text also ends in
  // the "==" form.
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = std::uint8_t(i);
  EXPECT_EQ(decode_base64_strict(b64(all)), all);
}

TEST(Uploads, IdsEvictionAndWrapAround) {
  Uploads u;
  EXPECT_EQ(*upload_begin(u, 10), 1u);
  EXPECT_EQ(*upload_begin(u, 10), 2u);
  // The third upload pushes out the oldest: two are held at a time, and id 1 is gone below.
  EXPECT_EQ(*upload_begin(u, 10), 3u);
  EXPECT_EQ(u.uploads.size(), 2u);
  EXPECT_EQ(take_upload(u, 1).error(), po33_error("upload", "no such upload"));
  EXPECT_EQ(upload_begin(u, 0).error(), po33_error("upload", "an empty upload"));
  EXPECT_EQ(upload_begin(u, kMaxWavBytes + 1).error(), po33_error("too-long", "the file is larger than any backup can be"));
  // A size exactly at the limit is still accepted; one byte more was refused just above.
  EXPECT_TRUE(upload_begin(u, kMaxWavBytes));
  // Sets the counter to the largest 32-bit id. The next id has to be 1, so 0 is skipped when the
  // counter wraps.
  u.last = 0xFFFFFFFFu;
  EXPECT_EQ(*upload_begin(u, 5), 1u);
}

TEST(Uploads, ChunksFillInOrderAndEveryFailureButAnUnknownIdDropsTheUpload) {
  // Each row starts a fresh upload and sends its chunks in order. The oversized text is valid
  // base64 with a length divisible by 4, and it would also decode to more than the declared 10
  // bytes. Getting the limit message shows that the text length is judged before the content or
  // the total.
  struct Case {
    const char* name;
    std::uint64_t total;
    std::vector<std::pair<std::uint64_t, std::string>> chunks;  // all but the last succeed
    std::string want;                                          // of the last chunk
    // Whether the upload still exists afterwards. An error drops it, so a client has to begin
    // again rather than resend one chunk.
    bool kept;
  } cases[] = {
      {"two pieces", 5, {{0, "QUJD"}, {3, "REU="}}, "", true},
      {"first piece twice", 10, {{0, "QUJD"}, {0, "QUJD"}}, "upload: a chunk out of order", false},
      {"gap", 10, {{3, "QUJD"}}, "upload: a chunk out of order", false},
      {"past total", 10, {{0, b64(Bytes(11, 7))}}, "upload: more bytes than the upload declared", false},
      {"empty", 10, {{0, ""}}, "upload: an empty chunk", false},
      {"unpadded", 10, {{0, "QQ"}}, "upload: a chunk that isn't base64", false},
      {"blank", 10, {{0, "QU JD"}}, "upload: a chunk that isn't base64", false},
      {"too long text", 10, {{0, std::string(kMaxChunkText + 4, 'A')}}, "upload: a chunk larger than the limit", false},
  };
  for (const auto& c : cases) {
    Uploads u;
    const auto id = *upload_begin(u, c.total);
    std::string last;
    for (const auto& [off, text] : c.chunks) {
      auto e = append_upload_chunk(u, id, off, text);
      // append_upload_chunk returns an error or nothing, and nothing means the chunk was stored.
      // The loop overwrites last, so what is compared is the final chunk's outcome.
      last = e ? e->code + ": " + e->detail : "";
    }
    EXPECT_EQ(last, c.want) << c.name;
    EXPECT_EQ(u.uploads.count(id) == 1, c.kept) << c.name;
  }
  Uploads u;
  // The id is looked up before the chunk is judged: an empty chunk for an unknown id reports the
  // id, not the emptiness.
  EXPECT_EQ(append_upload_chunk(u, 9, 0, ""), po33_error("upload", "no such upload"));
  EXPECT_EQ(append_upload_chunk(u, 9, 0, "QQ=="), po33_error("upload", "no such upload"));
}

TEST(Uploads, TheLargestChunkIsAcceptedAndGrowthStaysWithinTheTotal) {
  Uploads u;
  // Ten bytes more than one full chunk, so the upload needs a second append and the buffer has a
  // chance to grow.
  const std::uint64_t total = kMaxChunkBytes + 10;
  const auto id = *upload_begin(u, total);
  const std::string text = b64(Bytes(kMaxChunkBytes, 0x5A));
  // Ties the two limits together: the largest chunk in bytes must encode to exactly the largest
  // chunk in text.
  ASSERT_EQ(text.size(), kMaxChunkText);
  EXPECT_FALSE(append_upload_chunk(u, id, 0, text));
  // A vector left to grow by itself may reserve well beyond its content. Uploads can be as large
  // as a whole recording, so the buffer must not reserve more than the declared total.
  EXPECT_LE(u.uploads[id].bytes.capacity(), total);
  EXPECT_FALSE(append_upload_chunk(u, id, kMaxChunkBytes, b64(Bytes(10, 1))));
  auto bytes = take_upload(u, id);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->size(), total);
  // Taking a complete upload also removes it, which frees its place among the held ones.
  EXPECT_TRUE(u.uploads.empty());
}

TEST(Uploads, AnIncompleteUploadIsRefusedAndGone) {
  Uploads u;
  const auto id = *upload_begin(u, 10);
  ASSERT_FALSE(append_upload_chunk(u, id, 0, b64(Bytes(5, 1))));
  // 5 of 10 bytes have arrived. The refusal itself uses up the upload, so the same call on the
  // next line no longer finds it.
  EXPECT_EQ(take_upload(u, id).error(), po33_error("upload", "an incomplete upload"));
  EXPECT_EQ(take_upload(u, id).error(), po33_error("upload", "no such upload"));
}

// ---- Request input -----------------------------------------------------------------

shell::Request request(std::vector<std::pair<std::string, std::string>> headers, bool raw = false) {
  shell::Request r;
  r.headers = std::move(headers);
  r.raw_body = raw;
  // A marker that differs from the single 'A' stored in upload 7, so the test can tell which
  // source the body came from.
  if (raw) r.body = {9, 9};
  return r;
}

TEST(RequestInput, UploadHeaderAndRawBody) {
  // raw makes a request with a raw body, and header is the value of po33-upload, or none. A header
  // with a control byte gets the same answer as a missing one, while an ordinary value that is not
  // a number gets "a bad upload id".
  struct Case {
    const char* name;
    std::optional<std::string> header;
    bool raw;
    std::string want;  // "raw", "upload 7" or the error
  } cases[] = {
      {"raw wins over a header", "7", true, "raw"},
      {"raw without a header", std::nullopt, true, "raw"},
      {"json without a header", std::nullopt, false, "internal: expected a raw body or an upload"},
      {"control byte", "7\x01", false, "internal: expected a raw body or an upload"},
      {"plus", "+7", false, "upload 7"},
      {"leading zeros", "007", false, "upload 7"},
      {"empty", "", false, "upload: a bad upload id"},
      {"lone plus", "+", false, "upload: a bad upload id"},
      {"minus", "-7", false, "upload: a bad upload id"},
      {"blank", " 7", false, "upload: a bad upload id"},
      {"tab", "\t7", false, "upload: a bad upload id"},
      {"over u32", "4294967296", false, "upload: a bad upload id"},
  };
  for (const auto& c : cases) {
    Uploads u;
    // Seven begins with room for two leave the last pair.
    for (int i = 0; i < 7; ++i) (void)upload_begin(u, 1);  // ids 6 and 7 held
    ASSERT_FALSE(append_upload_chunk(u, 7, 0, "QQ=="));
    auto req = request(c.header ? decltype(shell::Request::headers){{"po33-upload", *c.header}}
                                : decltype(shell::Request::headers){},
                       c.raw);
    auto body = request_body(req, u);
    // Turns the outcome into the label used in the table; "?" would mean a body from neither
    // source.
    std::string got = !body ? body.error().code + ": " + body.error().detail
                            : (*body == Bytes{9, 9} ? "raw" : (*body == Bytes{'A'} ? "upload 7" : "?"));
    EXPECT_EQ(got, c.want) << c.name;
    // The upload is used up when it serves as the body and in no other row: a raw body or a bad
    // header leaves it in place.
    EXPECT_EQ(u.uploads.count(7), c.want == "upload 7" ? 0u : 1u) << c.name;
  }
}

TEST(RequestInput, BodyCapConsumesTheUpload) {
  // The largest size allowed and one byte more.
  for (std::uint64_t size : {kMaxBackupBody, kMaxBackupBody + 1}) {
    Uploads u;
    const auto id = *upload_begin(u, size);
    // Fills the buffer directly instead of sending chunks, so the stored size matches the declared
    // total and the upload counts as complete.
    u.uploads[id].bytes.assign(size, 0);
    auto req = request({{"po33-upload", std::to_string(id)}});
    auto body = request_body_capped(req, u);
    EXPECT_EQ(bool(body), size == kMaxBackupBody);
    if (!body) {
      EXPECT_EQ(body.error(), po33_error("body-invalid", "larger than any backup body"));
    }
    // Holds in both rounds: a body over the cap is refused after it was taken, so its memory does
    // not linger.
    EXPECT_TRUE(u.uploads.empty());
  }
}

TEST(RequestInput, HeaderNumbersAndTakeIds) {
  // An empty value means the header is absent, which gets the same error as a bad number. A
  // leading plus and leading zeros are accepted, but blanks and any minus sign are not, even in
  // "-0".
  struct U8 {
    std::optional<std::string> value;
    std::optional<int> want;
  } u8s[] = {{"0", 0}, {"+255", 255}, {"0255", 255}, {"256", std::nullopt}, {std::nullopt, std::nullopt},
             {"", std::nullopt}, {"1 ", std::nullopt}, {"x", std::nullopt}, {"-0", std::nullopt}};
  for (const auto& c : u8s) {
    auto req = c.value ? request({{"po33-selector", *c.value}}) : request({});
    auto v = header_u8(req, "po33-selector");
    if (c.want) {
      ASSERT_TRUE(v) << *c.value;
      EXPECT_EQ(*v, *c.want);
    } else {
      ASSERT_FALSE(v);
      EXPECT_EQ(v.error(), po33_error("internal", "missing or bad po33-selector header"));
    }
  }
  // Here a missing header is no error: like a blank one it means an empty list. Blanks around an
  // id are dropped and repeated ids are kept, but an empty item between or beside commas spoils
  // the whole list.
  struct Ids {
    std::optional<std::string> value;
    std::optional<std::vector<std::uint32_t>> want;
  } ids[] = {{std::nullopt, std::vector<std::uint32_t>{}},
             {"", std::vector<std::uint32_t>{}},
             {" \t ", std::vector<std::uint32_t>{}},
             {" 3 , 4 ", std::vector<std::uint32_t>{3, 4}},
             {"2,2", std::vector<std::uint32_t>{2, 2}},
             {"+1,4294967295", std::vector<std::uint32_t>{1, 4294967295u}},
             {"3,,4", std::nullopt},
             {"3,", std::nullopt},
             {",3", std::nullopt},
             {"x", std::nullopt},
             {"4294967296", std::nullopt},
             {"3\x7f", std::nullopt}};
  for (const auto& c : ids) {
    auto req = c.value ? request({{"po33-takes", *c.value}}) : request({});
    auto v = parse_take_ids(req);
    if (c.want) {
      ASSERT_TRUE(v) << c.value.value_or("(none)");
      EXPECT_EQ(*v, *c.want);
    } else {
      // Reading the value is fine here, since the rows that expect an error all have a header.
      ASSERT_FALSE(v) << *c.value;
      EXPECT_EQ(v.error(), po33_error("internal", "bad po33-takes header"));
    }
  }
}

// ---- Errors, status codes, stereo check ---------------------------------------------

TEST(Po33Errors, JsonHasTakeOnlyWhenSetAndStatusesMapToCodes) {
  EXPECT_EQ(po33_error_json(po33_error("upload", "no such upload")),
            R"({"code":"upload","detail":"no such upload"})");
  Po33Error e = po33_error("body-invalid", "x");
  // With take unset the key is left out altogether, as the first check shows, rather than written
  // as null.
  e.take = 3;
  EXPECT_EQ(po33_error_json(e), R"({"code":"body-invalid","detail":"x","take":3})");
  // Several statuses share a code: -6, -7 and -9 all mean a bad body. The last row is a number
  // outside the negative range and must fall back to "internal" instead of going unmapped.
  const std::pair<int, const char*> codes[] = {
      {-1, "internal"},        {-2, "sample-rate"},      {-3, "internal"},         {-4, "no-memory"},
      {-5, "internal"},        {-6, "body-invalid"},     {-7, "body-invalid"},     {-8, "internal"},
      {-9, "body-invalid"},    {-10, "no-signal"},       {-11, "not-found"},       {-12, "internal"},
      {-13, "too-long"},       {-14, "takes-unaligned"}, {-15, "takes-incomplete"}, {-16, "takes-disagree"},
      {-17, "internal"},       {5, "internal"}};
  for (auto [status, code] : codes) {
    EXPECT_EQ(status_error(status).code, code) << status;
    // The detail is the library's own text for the status, so statuses that share a code can still
    // be told apart.
    EXPECT_EQ(status_error(status).detail, vorlig_status_text(status)) << status;
  }
  // An empty result means that the library's ABI matches the one this program was built for; there
  // is then no set-up line to report either.
  EXPECT_FALSE(ensure_vorlig_abi());
  EXPECT_EQ(vorlig_abi_reported(), 3u);
  EXPECT_FALSE(vorlig_abi_setup_line());
}

TEST(StereoCheck, RefusesSilentAndEqualChannels) {
  // Interleaves two generators into 1000 stereo frames, left sample first, the layout the check
  // reads.
  auto make = [](auto left, auto right) {
    std::vector<float> s;
    for (int i = 0; i < 1000; ++i) {
      s.push_back(left(i));
      s.push_back(right(i));
    }
    return s;
  };
  // Amplitude 0.5, with f in radians per sample; 0.1 and 0.37 give two clearly different tones.
  auto sine = [](double f) { return [f](int i) { return float(0.5 * std::sin(f * i)); }; };
  auto zero = [](int) { return 0.0f; };
  // "half amplitude" has the same wave on both sides at 0.5 and 0.25 and is still refused, so the
  // check compares shape and not level. "left very quiet" is 1e-4 against 0.5: not zero, but far
  // enough down to count as silent. A single sample makes no stereo frame and reads as no signal.
  struct Case {
    const char* name;
    std::vector<float> s;
    std::optional<std::string> want;
  } cases[] = {
      {"silent", make(zero, zero), "no-signal"},
      {"right zero", make(sine(0.1), zero), "one-channel-silent"},
      {"left very quiet", make([](int i) { return float(1e-4 * std::sin(0.3 * i)); }, sine(0.1)), "one-channel-silent"},
      {"equal", make(sine(0.1), sine(0.1)), "same-channels"},
      {"half amplitude", make(sine(0.1), [](int i) { return float(0.25 * std::sin(0.1 * i)); }), "same-channels"},
      {"different", make(sine(0.1), sine(0.37)), std::nullopt},
      {"one sample", {0.5f}, "no-signal"},
  };
  for (const auto& c : cases) {
    // The second argument counts samples over both channels, not frames.
    auto e = check_stereo_channels(c.s.data(), c.s.size());
    EXPECT_EQ(e ? std::optional<std::string>(e->code) : std::nullopt, c.want) << c.name;
  }
  // A null pointer with a count of 0 is answered as silence.
  EXPECT_EQ(check_stereo_channels(nullptr, 0)->detail, "both channels are silent");
}

// ---- Inspection, replies, export, object bytes ----------------------------------------

struct Body {
  // Builds a well-formed packet body through the synth_backup C calls. The constructor begins it,
  // packet appends and returns the same object so calls can be chained, and finish closes it.
  // Beginning and finishing add two packets of their own, which the counts below include.
  synth_body b{};
  Body() { EXPECT_EQ(synth_body_begin(&b), 0); }
  ~Body() { synth_body_free(&b); }
  Body& packet(std::uint16_t t, Bytes payload) {
    EXPECT_EQ(synth_body_packet(&b, t, payload.data(), payload.size()), 0);
    return *this;
  }
  Bytes finish() {
    EXPECT_EQ(synth_body_finish(&b), 0);
    // Copies the bytes out, because the destructor frees b and the result has to outlive it.
    return Bytes(b.bytes, b.bytes + b.length);
  }
};

// Lays out a sound object as two 32-bit bounds, one further byte and then the codes, so the codes
// start at offset 9. The fixed 0x42 shows up as "byte8":66 in the inspection.
Bytes sound_object(std::uint32_t start, std::uint32_t end, Bytes codes) {
  Bytes o;
  put32(o, start);
  put32(o, end);
  o.push_back(0x42);
  o.insert(o.end(), codes.begin(), codes.end());
  return o;
}

TEST(Inspection, ObjectsHeadersAndBrokenRules) {
  // Pattern 5 is selected twice, and its chunks of 3 and 1 bytes must come out as one object of 4
  // bytes with selectedAgain set. Sound 0 has nine bytes, a header without codes, so its
  // provisional header is null. Sound 7 has ten and is the shortest that shows one. The eight
  // packets here make ten with the first and last.
  Body ok;
  ok.packet(VORLIG_TAG_PATTERN_HEADER, {5})
      .packet(VORLIG_TAG_PATTERN_DATA, {1, 2, 3})
      .packet(VORLIG_TAG_SOUND_HEADER, {0})
      .packet(VORLIG_TAG_SOUND_DATA, Bytes(9, 0))
      .packet(VORLIG_TAG_SOUND_HEADER, {7})
      .packet(VORLIG_TAG_SOUND_DATA, sound_object(0, 1, {0x10}))
      .packet(VORLIG_TAG_PATTERN_HEADER, {5})
      .packet(VORLIG_TAG_PATTERN_DATA, {4});
  const Bytes body = ok.finish();
  auto in = inspect_blocking(body);
  ASSERT_TRUE(in);
  EXPECT_EQ(inspection_json(*in),
            R"({"packetCount":10,"bodyBytes":)" + std::to_string(body.size()) +
                R"(,"objectsOk":true,"patterns":[{"index":5,"bytes":4,"chunkCount":2,"selectedAgain":true}],)"
                R"("sounds":[{"index":0,"bytes":9,"chunkCount":1,"selectedAgain":false,"provisionalHeader":null},)"
                R"({"index":7,"bytes":10,"chunkCount":1,"selectedAgain":false,"provisionalHeader":{"start":0,"end":1,"byte8":66,"boundsValid":true}}]})");

  Body broken;
  // Pattern data with no pattern header before it. The packets themselves are sound, so inspection
  // succeeds, but it sets objectsOk to false and lists no objects, not even the sound selected
  // afterwards.
  broken.packet(VORLIG_TAG_PATTERN_DATA, {1}).packet(VORLIG_TAG_SOUND_HEADER, {1});
  const Bytes bb = broken.finish();
  auto bi = inspect_blocking(bb);
  ASSERT_TRUE(bi);
  EXPECT_EQ(inspection_json(*bi), R"({"packetCount":4,"bodyBytes":)" + std::to_string(bb.size()) +
                                             R"(,"objectsOk":false,"patterns":[],"sounds":[]})");

  Bytes extra = body;
  // One byte after the finish packet. Unlike the misplaced data above, this makes the inspection
  // itself fail.
  extra.push_back(0);
  EXPECT_EQ(inspect_blocking(extra).error(), po33_error("body-invalid", "packets break an object-level rule"));
  // A finish packet with a good check where the start packet belongs.
  std::uint16_t state = VORLIG_INITIAL_STATE;
  Bytes finish_first = {0x6F, 0x82, 0x00};
  // The check value runs over the three packet bytes and is appended low byte first. With a
  // correct check, the refusal can only come from the packet standing in the wrong place.
  for (auto b : finish_first) state = pw_crc_step(state, b);
  finish_first.push_back(std::uint8_t(state));
  finish_first.push_back(std::uint8_t(state >> 8));
  EXPECT_EQ(inspect_blocking(finish_first).error(), po33_error("body-invalid", "body does not begin with the start packet"));
  EXPECT_EQ(inspect_blocking(Bytes{}).error().code, "body-invalid");
}

TEST(DecodeReply, FramingAndNumbers) {
  Body small;
  const Bytes body = small.finish();
  // A body with no packets of its own is 10 bytes; the reply size and the report below use that
  // number directly.
  ASSERT_EQ(body.size(), 10u);
  BackupDecodeReport r;
  r.sample_rate = 48000;
  r.frames = 96000;
  r.packet_count = 2;
  r.body_bytes = 10;
  r.timing = 2;
  r.active_start_sec = 0.5;
  r.active_end_sec = 1.0;
  r.coherence[0] = 0.1;
  // JSON has no NaN, so this has to come out as null.
  r.coherence[1] = std::nan("");
  BackupInspection in;
  in.packet_count = 2;
  in.body_bytes = 10;
  in.objects_ok = true;
  // Checks the frame of the reply: a 4-byte little-endian length, that many bytes of JSON, then
  // the body to the end. r is captured by reference, so the lambda sees the report as it is at the
  // time of the call.
  auto check = [&](const TakeMerge* merge, const std::string& json) {
    auto reply = write_decode_response(r, in, merge, body.data(), body.size());
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->size(), 4 + json.size() + 10);
    std::uint32_t n = (*reply)[0] | ((*reply)[1] << 8) | ((*reply)[2] << 16) | (std::uint32_t((*reply)[3]) << 24);
    EXPECT_EQ(n, json.size());
    EXPECT_EQ(std::string(reply->begin() + 4, reply->begin() + 4 + n), json);
    EXPECT_EQ(Bytes(reply->begin() + 4 + n, reply->end()), body);
  };
  // Left without its closing brace, so that the merge object can be added or left out.
  const std::string head =
      R"({"report":{"sampleRate":48000,"frames":96000,"packetCount":2,"bodyBytes":10,"channelsSwapped":false,)"
      R"("timing":"prefix-frozen","activeStartSec":0.5,"activeEndSec":1.0,"coherence":[0.1,null]},)"
      R"("inspection":{"packetCount":2,"bodyBytes":10,"objectsOk":true,"patterns":[],"sounds":[]})";
  // Without a merge there is no "merge" key at all, not a null one.
  check(nullptr, head + "}");
  TakeMerge m;
  m.takes = {1, 2};
  m.single_copy_packets = 3;
  m.realignments = 0;
  // Each entry is a take, its start frame and its end frame. Spans of different takes count frames
  // in different recordings, so 400 after 500 is no contradiction.
  m.joined = {{1, 0, 500}, {2, 400, 9000}};
  check(&m, head + R"(,"merge":{"takes":[1,2],"singleCopyPackets":3,"realignments":0,"joined":[)"
                   R"({"take":1,"startFrame":0,"endFrame":500},{"take":2,"startFrame":400,"endFrame":9000}]}})");
  // The remaining timing values; 2 was checked above as "prefix-frozen".
  r.timing = 1;
  EXPECT_EQ(shell::Json::parse(report_json(r))["timing"], "adaptive");
  r.timing = 0;
  EXPECT_EQ(shell::Json::parse(report_json(r))["timing"], "auto");
}

Bytes with_sound(const Bytes& object, std::uint8_t selector = 3) {
  Body b;
  // An empty object sends the header packet alone, which gives a sound that is selected but has no
  // data. That is not the same as a sound that is absent.
  b.packet(VORLIG_TAG_SOUND_HEADER, {selector});
  if (!object.empty()) b.packet(VORLIG_TAG_SOUND_DATA, object);
  return b.finish();
}

TEST(SoundExport, WavOfTheBoundedSamplesOrTheReason) {
  auto one = export_sound_blocking(with_sound(sound_object(0, 1, {0x10})), 3);
  ASSERT_TRUE(one);
  // The 44-byte header plus one 16-bit sample.
  ASSERT_EQ(one->size(), 46u);
  // 38 is the 36 header bytes after the size field plus 2 of data. 8E 5B is 23438 Hz and 1C B7 is
  // 46876, that rate times 2 bytes per mono sample.
  const Bytes header = {'R', 'I', 'F', 'F', 38, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 1,
                        0,   0x8E, 0x5B, 0, 0, 0x1C, 0xB7, 0, 0, 2, 0, 16, 0, 'd', 'a', 't', 'a', 2, 0, 0, 0};
  EXPECT_EQ(Bytes(one->begin(), one->begin() + 44), header);
  // Code 0x10 decodes to 132, which fits in the low byte.
  EXPECT_EQ((*one)[44], 132);
  EXPECT_EQ((*one)[45], 0);

  // Bounds count codes from the end of the 9-byte header, with the end excluded, so start equal to
  // end holds nothing and end 3 passes the two codes present. 0x80000001 would be negative as a
  // signed number and seem to lie before 2, so the bounds have to be compared unsigned.
  struct Case {
    const char* name;
    Bytes body;
    std::uint8_t selector;
    std::string want;
  } cases[] = {
      {"absent", with_sound(sound_object(0, 1, {1})), 4, "not-populated: that object is not in this backup"},
      {"empty", with_sound({}), 3, "not-populated: that sound object is empty"},
      {"nine bytes", with_sound(Bytes(9, 0)), 3, "sound-header: the sound object is too short"},
      {"start equals end", with_sound(sound_object(1, 1, {1, 2})), 3,
       "sound-header: the provisional start and end don't fit"},
      {"end past the codes", with_sound(sound_object(0, 3, {1, 2})), 3,
       "sound-header: the provisional start and end don't fit"},
      {"start above 2^31", with_sound(sound_object(0x80000001u, 2, {1, 2})), 3,
       "sound-header: the provisional start and end don't fit"},
  };
  for (const auto& c : cases) {
    auto r = export_sound_blocking(c.body, c.selector);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().code + ": " + r.error().detail, c.want) << c.name;
    // take belongs to errors about one recording, so an export leaves it unset.
    EXPECT_FALSE(r.error().take);
  }

  // A selector chosen again: its chunks are one object.
  Body again;
  // The header says 1 to 4, but this chunk holds a single code. The bounds fit once the three
  // codes of the second chunk are joined on.
  const Bytes first = sound_object(1, 4, {0x00});
  again.packet(VORLIG_TAG_SOUND_HEADER, {9})
      .packet(VORLIG_TAG_SOUND_DATA, first)
      .packet(VORLIG_TAG_SOUND_HEADER, {9})
      .packet(VORLIG_TAG_SOUND_DATA, {0x01, 0x7F, 0xFF});
  auto joined = export_sound_blocking(again.finish(), 9);
  ASSERT_TRUE(joined);
  ASSERT_EQ(joined->size(), 44u + 6);
  // Puts sample k together from its low and high byte after the 44-byte header; the cast to int16
  // restores the sign.
  auto sample = [&](int k) { return std::int16_t((*joined)[44 + 2 * k] | ((*joined)[45 + 2 * k] << 8)); };
  // Start 1 skips the code 0x00, so the samples come from 0x01, 0x7F and 0xFF in that order.
  EXPECT_EQ(sample(0), 8);
  EXPECT_EQ(sample(1), 32124);
  EXPECT_EQ(sample(2), -8);
}

TEST_F(SoxMatrix, ExportedWavHasTheExactHeaderSoxiReads) {
  std::vector<std::uint8_t> codes(200);
  // Multiplying by 7 and wrapping at 256 gives 200 different codes spread over the byte range.
  for (int i = 0; i < 200; ++i) codes[i] = std::uint8_t(i * 7);
  auto wav = export_sound_blocking(with_sound(sound_object(10, 190, codes)), 3);
  ASSERT_TRUE(wav);
  const auto path = dir / "sound.wav";
  // The stream is a temporary that closes at the end of this statement, so the file is complete
  // before soxi opens it.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(wav->data()), std::streamsize(wav->size()));
  EXPECT_EQ(run("soxi -r " + path.string()), "23438\n");
  EXPECT_EQ(run("soxi -c " + path.string()), "1\n");
  EXPECT_EQ(run("soxi -b " + path.string()), "16\n");
  // 190 - 10 = 180 samples, the 360 bytes of data checked at the end.
  EXPECT_EQ(run("soxi -s " + path.string()), "180\n");
  EXPECT_EQ(run("soxi -e " + path.string()), "Signed Integer PCM\n");
  EXPECT_EQ(wav->size(), 44u + 360);
}

TEST(ObjectBytes, RawObjectsOrTheReason) {
  // Pattern 2 is selected but gets no data, pattern 4 gets two chunks, and sound 4 shares its
  // number with a pattern, so mixing up the two kinds would show.
  Body b;
  b.packet(VORLIG_TAG_PATTERN_HEADER, {2})
      .packet(VORLIG_TAG_PATTERN_HEADER, {4})
      .packet(VORLIG_TAG_PATTERN_DATA, {1, 2})
      .packet(VORLIG_TAG_PATTERN_DATA, {3})
      .packet(VORLIG_TAG_SOUND_HEADER, {4})
      .packet(VORLIG_TAG_SOUND_DATA, {8, 9});
  const Bytes body = b.finish();
  // The second argument is the kind, 0 for a pattern and 1 for a sound; the third is the index
  // within that kind.
  EXPECT_EQ(*object_bytes_blocking(body, 0, 4), (Bytes{1, 2, 3}));
  EXPECT_EQ(*object_bytes_blocking(body, 1, 4), (Bytes{8, 9}));
  // A selected object without data is a success with no bytes, where the sound export refuses the
  // same state as empty.
  EXPECT_EQ(*object_bytes_blocking(body, 0, 2), Bytes{});
  EXPECT_EQ(object_bytes_blocking(body, 1, 2).error(), po33_error("not-populated", "that object is not in this backup"));
  Body broken;
  broken.packet(VORLIG_TAG_SOUND_DATA, {1});
  const Bytes bb = broken.finish();
  // Raw bytes and export both refuse a body that breaks the object rules, although inspection
  // still reports on one.
  EXPECT_EQ(object_bytes_blocking(bb, 1, 0).error(), po33_error("body-invalid", "packets break an object-level rule"));
  EXPECT_EQ(export_sound_blocking(bb, 0).error(), po33_error("body-invalid", "packets break an object-level rule"));
}

// ---- Joined stretches of takes ------------------------------------------------------

std::vector<JoinRecord> covering(std::uint64_t take, std::uint64_t first, std::uint64_t last, double frame0,
                                 double step) {
  // One record per packet from first to last, both included. The frame is counted from packet 0,
  // not from first: covering(1, 3, 9, 1000, 20) puts packet 3 at 1060.
  std::vector<JoinRecord> r;
  for (std::uint64_t p = first; p <= last; ++p) r.push_back({p, take, frame0 + step * double(p)});
  return r;
}

TEST(JoinTakes, ChainsStretchesThatCoverEveryPacket) {
  auto cat = [](std::vector<std::vector<JoinRecord>> parts) {
    std::vector<JoinRecord> all;
    for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  using Spans = std::vector<JoinedSpan>;
  // bounds holds the length in frames of each recording, indexed by take. The first span starts at
  // frame 0 and the last ends at its take's bound. At a switch both spans use the same packet: for
  // packet 5 take 0 stops at 100 + 5 x 10 = 150 and take 1 starts at 1000 + 5 x 20 = 1100. In the
  // rounding row 2.5 must become 3, where rounding to even would give 2. A frame of 900 in a
  // recording of 850 is dropped, which leaves packet 9 uncovered.
  struct Case {
    const char* name;
    std::vector<JoinRecord> records;
    std::uint64_t packets;
    std::vector<std::uint64_t> bounds;
    std::optional<Spans> want;
  } cases[] = {
      {"one take covers all", covering(0, 0, 9, 100, 10), 10, {1000}, Spans{{0, 0, 1000}}},
      // Take 0 covers 0-5, take 1 covers 3-9: switch at packet 5.
      {"switch at the last shared packet", cat({covering(0, 0, 5, 100, 10), covering(1, 3, 9, 1000, 20)}), 10,
       {2000, 3000}, Spans{{0, 0, 150}, {1, 1100, 3000}}},
      {"the longer start wins", cat({covering(0, 0, 2, 0, 1), covering(1, 0, 9, 50, 1)}), 10, {100, 100},
       Spans{{1, 0, 100}}},
      {"three takes", cat({covering(0, 0, 3, 0, 10), covering(1, 2, 6, 500, 10), covering(2, 5, 9, 900, 10)}), 10,
       {1000, 1000, 2000}, Spans{{0, 0, 30}, {1, 530, 560}, {2, 960, 2000}}},
      {"no take carries packet 0", cat({covering(0, 1, 9, 0, 1)}), 10, {100}, std::nullopt},
      {"a packet nobody carries", cat({covering(0, 0, 4, 0, 1), covering(1, 6, 9, 0, 1)}), 10, {100, 100},
       std::nullopt},
      {"frames beyond the recording are ignored", covering(0, 0, 9, 0, 100), 10, {850}, std::nullopt},
      {"negative and NaN frames", {{0, 0, -1}, {1, 0, std::nan("")}}, 2, {100}, std::nullopt},
      {"rounding halves away from zero", {{0, 0, 0}, {1, 0, 2.5}, {1, 1, 7.5}, {2, 1, 9}}, 3, {100, 100},
       Spans{{0, 0, 3}, {1, 8, 100}}},
      {"no packets", {}, 0, {100}, std::nullopt},
      {"no takes", covering(0, 0, 1, 0, 1), 2, {}, std::nullopt},
      {"a switch that does not move forward", cat({covering(0, 0, 1, 0, 0), covering(1, 1, 3, 50, 10)}), 4,
       {100, 100}, std::nullopt},
  };
  // An empty result means that no chain covers all packets, so a gap is reported rather than a
  // partial list of spans.
  for (const auto& c : cases) EXPECT_EQ(join_takes(c.records, c.packets, c.bounds), c.want) << c.name;
}

}  // namespace
}  // namespace kestrine::po33
