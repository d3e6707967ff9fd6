// The demodulator: round trips at every supported rate and under leading silence, half
// amplitude and noise; truncated, damaged and doubled recordings; arguments; hostile samples.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "pocketwire.h"
#include "pocketwire_internal.h"
#include "transfer_fixtures.h"

namespace {

// Modulates a sample image to audio, impairs it, and decodes it again with pw_decode_f32,
// comparing status, summary and image bytes with the source. decode() makes the call and gathers
// its outputs in a Decoded; head() cuts the image to the reported length. That length is 0 after a
// failure, so the tests of damaged audio compare d.image directly. packet_ends() walks a source
// image and gives the byte offsets at which tests cut or damage a chosen packet. The last tests
// leave the round trip for bad arguments, small buffers, and extreme samples and rates.
struct Decoded {
  int status = 0;
  pw_transfer_summary summary{};
  std::vector<uint8_t> image = std::vector<uint8_t>(65536, 0);
  // Starts at a value no test expects, so a length of 0 after a failed decode shows that the
  // decoder wrote it.
  uint64_t length = 77;
};

Decoded decode(const std::vector<float>& samples, float rate) {
  Decoded d;
  d.status = pw_decode_f32(samples.data(), samples.size(), rate, &d.summary, d.image.data(), d.image.size(), &d.length);
  return d;
}

// Needs a length no larger than the image buffer; a length of 0 gives an empty vector.
std::vector<uint8_t> head(const Decoded& d) { return {d.image.begin(), d.image.begin() + static_cast<long>(d.length)}; }

// Offsets of the packets of an image, from the packet reader.
std::vector<uint64_t> packet_ends(const std::vector<uint8_t>& image) {
  // Entry k is the offset just past packet k, which is also where packet k + 1 starts. The end
  // marker adds no entry, because the reader does not return PW_OK for it.
  std::vector<uint64_t> ends;
  uint64_t off = 128;
  // The check state runs on from packet to packet, so the reads must start at the first packet,
  // right after the 128-byte lead-in, and go in order.
  uint16_t state = PW_CHECK_INIT;
  pw_packet p;
  uint64_t used = 0;
  while (pw_packet_read(image.data() + off, image.size() - off, &state, &used, &p) == PW_OK) {
    off += used;
    ends.push_back(off);
  }
  return ends;
}

enum class Impair { clean, silence, half, noise };

TEST(pw_demodulator, RoundTripAtEveryRate) {
  const std::vector<uint8_t> image = pwtest::sample_image();
  const uint32_t rates[] = {8000, 22050, 44100, 48000, 96000};
  const Impair impairs[] = {Impair::clean, Impair::silence, Impair::half, Impair::noise};
  for (uint32_t rate : rates) {
    const std::vector<float> clean = pwtest::modulate(image, rate);
    for (Impair how : impairs) {
      std::vector<float> audio;
      switch (how) {
        case Impair::clean: audio = clean; break;
        case Impair::silence:
          // 0.37 s is about 444.7 symbols, so the signal starts between two ticks of a symbol
          // clock that runs from the first sample. At 8 kHz this is 2960 zero samples.
          audio.assign(static_cast<size_t>(rate * 0.37), 0.0f);
          audio.insert(audio.end(), clean.begin(), clean.end());
          break;
        case Impair::half:
          for (float x : clean) audio.push_back(x * 0.5f);
          break;
        case Impair::noise: {
          // +10 dB per sample: signal power 1/2, noise power 1/20.
          pwtest::Noise noise(0x5EEDu + rate);
          const double sigma = std::sqrt(0.05);
          for (float x : clean) audio.push_back(static_cast<float>(x + sigma * noise.gaussian()));
          break;
        }
      }
      const Decoded d = decode(audio, static_cast<float>(rate));
      // A failed decode ends the whole test here, since comparing the image of a failure would
      // only add noise to the report.
      ASSERT_EQ(d.status, PW_OK) << "rate " << rate << " impairment " << static_cast<int>(how);
      EXPECT_EQ(head(d), image) << "rate " << rate << " impairment " << static_cast<int>(how);
      EXPECT_EQ(d.summary.accepted, 8u);
      EXPECT_EQ(d.summary.end_seen, 1u);
      EXPECT_EQ(d.summary.end.tag, 0x71C3);
    }
  }
}

// A recording starts anywhere against the symbol clock and the carrier: the timing pulls
// in from every offset within a symbol, also from half a symbol off.
TEST(pw_demodulator, RoundTripFromEveryOffsetWithinASymbol) {
  const std::vector<uint8_t> image = pwtest::sample_image();
  for (uint32_t rate : {8000u, 48000u}) {
    const std::vector<float> clean = pwtest::modulate(image, rate);
    // Samples per symbol, not a whole number: about 6.66 at 8 kHz and 39.94 at 48 kHz.
    const double symbol = rate / 1201.9231;
    for (int eighth = 0; eighth < 8; ++eighth) {
      // The cast drops the fraction. At 48 kHz the eighths add 0, 4, 9, 14, 19, 24, 29 and 34
      // samples; at 8 kHz they add 0, 0, 1, 2, 3, 4, 4 and 5, so two pairs coincide there.
      std::vector<float> audio(static_cast<size_t>(1000 + eighth * symbol / 8), 0.0f);
      audio.insert(audio.end(), clean.begin(), clean.end());
      const Decoded d = decode(audio, static_cast<float>(rate));
      ASSERT_EQ(d.status, PW_OK) << "rate " << rate << " offset " << eighth << "/8";
      EXPECT_EQ(head(d), image) << "rate " << rate << " offset " << eighth << "/8";
    }
  }
}

TEST(pw_demodulator, EndRecordMatchesTheParser) {
  const std::vector<uint8_t> image = pwtest::sample_image();
  const Decoded d = decode(pwtest::modulate(image, 44100), 44100.0f);
  ASSERT_EQ(d.status, PW_OK);
  pw_end_record parsed{};
  // The parser reads the source image without a packet callback, so its end record is a reference
  // that never went through audio. The fields are compared one by one, including the check states
  // on either side of the length.
  ASSERT_EQ(pw_transfer_parse(image.data(), image.size(), nullptr, nullptr, &parsed), PW_OK);
  const pw_end_record& got = d.summary.end;
  EXPECT_EQ(got.tag, parsed.tag);
  EXPECT_EQ(got.length, parsed.length);
  EXPECT_EQ(got.check_lo, parsed.check_lo);
  EXPECT_EQ(got.check_hi, parsed.check_hi);
  EXPECT_EQ(got.state_before_length, parsed.state_before_length);
  EXPECT_EQ(got.check, parsed.check);
  EXPECT_EQ(got.state_after, parsed.state_after);
}

TEST(pw_demodulator, TruncatedAudioKeepsAcceptedPackets) {
  const std::vector<uint8_t> image = pwtest::sample_image();
  const std::vector<uint64_t> ends = packet_ends(image);
  // Guards the fixed indices below: ends[5] is read only when the sample image really gives eight
  // packets.
  ASSERT_EQ(ends.size(), 8u);
  const uint32_t rate = 48000;
  const std::vector<float> clean = pwtest::modulate(image, rate);
  // Cut the audio in the middle of the pattern packet (the seventh).
  const uint64_t cut_byte = ends[5] + 100;
  // Keeps the samples that render the first cut_byte bytes. The cut lies 100 bytes past the end of
  // the sixth packet, so six packets are complete and the seventh is not.
  std::vector<float> audio(clean.begin(), clean.begin() + static_cast<long>(pw_render_sample_count(cut_byte, rate)));
  Decoded d = decode(audio, static_cast<float>(rate));
  EXPECT_EQ(d.status, PW_ERR_FORMAT);
  EXPECT_EQ(d.length, 0u);
  EXPECT_EQ(d.summary.accepted, 6u);
  EXPECT_EQ(d.summary.end_seen, 0u);
  // The reported length is 0, yet the accepted packets stay in the buffer, so the bytes up to the
  // sixth packet's end are compared without head().
  EXPECT_TRUE(std::equal(image.begin(), image.begin() + static_cast<long>(ends[5]), d.image.begin()));

  // Just short of the end marker: every packet but no end.
  audio.assign(clean.begin(), clean.begin() + static_cast<long>(pw_render_sample_count(image.size() - 3, rate)));
  d = decode(audio, static_cast<float>(rate));
  EXPECT_EQ(d.status, PW_ERR_FORMAT);
  EXPECT_EQ(d.summary.accepted, 8u);
  EXPECT_TRUE(std::equal(image.begin(), image.end() - 5, d.image.begin()));
}

TEST(pw_demodulator, CorruptedBitLosesSync) {
  const std::vector<uint8_t> image = pwtest::sample_image();
  const std::vector<uint64_t> ends = packet_ends(image);
  std::vector<uint8_t> bad = image;
  // The flip is made before modulation, so the waveform itself is clean and only the packet's
  // contents are wrong. Timing and signal level give the decoder no hint of the damage.
  bad[ends[2] + 20] ^= 0x08;  // a payload bit of the fourth packet
  const Decoded d = decode(pwtest::modulate(bad, 44100), 44100.0f);
  EXPECT_EQ(d.status, PW_ERR_FORMAT);
  // ends[2] closes the third packet, so the three packets before the damage still count.
  EXPECT_EQ(d.summary.accepted, 3u);
  EXPECT_EQ(d.length, 0u);
  EXPECT_TRUE(std::equal(image.begin(), image.begin() + static_cast<long>(ends[2]), d.image.begin()));
}

TEST(pw_demodulator, StopsAtTheFirstEndMarker) {
  const std::vector<uint8_t> first = pwtest::sample_image();
  // Room for exactly a transfer without packets: 128 bytes of lead-in and 5 of end marker.
  uint8_t empty[133];
  pw_builder b;
  pw_builder_init(&b, empty, sizeof empty);
  pw_builder_finish(&b, nullptr);
  std::vector<float> audio = pwtest::modulate(first, 44100);
  const std::vector<float> second = pwtest::modulate(std::vector<uint8_t>(empty, empty + 133), 44100);
  audio.insert(audio.end(), second.begin(), second.end());
  const Decoded d = decode(audio, 44100.0f);
  ASSERT_EQ(d.status, PW_OK);
  // Nothing of the second transfer may show: neither its lead-in and end marker as extra bytes,
  // nor a new sync that resets the result of the first.
  EXPECT_EQ(head(d), first);
}

TEST(pw_demodulator, LeadInAfterDamageResynchronises) {
  // A damaged transfer followed by a good one: the image keeps what the first gave and
  // adds every packet of the second; the summary counts only since the last sync.
  const std::vector<uint8_t> image = pwtest::sample_image();
  const std::vector<uint64_t> ends = packet_ends(image);
  std::vector<uint8_t> bad = image;
  // The damage is in the second packet, so the first transfer gives one good packet before sync is
  // lost.
  bad[ends[0] + 10] ^= 0x01;
  std::vector<float> audio = pwtest::modulate(bad, 22050);
  const std::vector<float> good = pwtest::modulate(image, 22050);
  audio.insert(audio.end(), good.begin(), good.end());
  const Decoded d = decode(audio, 22050.0f);
  ASSERT_EQ(d.status, PW_OK);
  EXPECT_EQ(d.summary.accepted, 8u);
  // One lead-in, the first packet from the damaged transfer, then all eight packets and the end
  // marker of the good one. The surplus over the source image is that one packet, ends[0] - 128
  // bytes.
  EXPECT_EQ(d.length, image.size() + (ends[0] - 128));
  {
    int count = 0;
    // Returning 0 lets the parser go on to the next packet; the user pointer carries the counter.
    auto counter = [](const pw_packet*, void* user) {
      ++*static_cast<int*>(user);
      return 0;
    };
    EXPECT_EQ(pw_transfer_parse(d.image.data(), d.length, counter, &count, nullptr), PW_OK);
    // One packet from before the damage and eight after it, although the summary reports eight.
    EXPECT_EQ(count, 9);
  }
}

TEST(pw_demodulator, TrailingPartialSymbol) {
  const std::vector<uint8_t> image = pwtest::sample_image();
  for (uint32_t rate : {8000u, 44100u, 96000u}) {
    const std::vector<float> clean = pwtest::modulate(image, rate);
    const double symbol = rate / 1201.9231;
    struct Case {
      double kept;  // share of the last symbol left in the recording
      int status;
    };
    // A last symbol cut to about two thirds must still give its bit, while a quarter must not, and
    // without that bit the end marker is incomplete.
    const Case cases[] = {{1.0, PW_OK}, {0.65, PW_OK}, {0.25, PW_ERR_FORMAT}};
    for (const Case& c : cases) {
      // At 8 kHz a quarter symbol is under two samples: too coarse to place the cut.
      if (rate == 8000 && c.kept < 0.5) continue;
      // Rounding down keeps slightly more than the stated share. At 44.1 kHz a symbol is about
      // 36.7 samples, so 0.65 drops 12 of them and 0.25 drops 27.
      const auto drop = static_cast<long>(std::floor((1.0 - c.kept) * symbol));
      std::vector<float> audio(clean.begin(), clean.end() - drop);
      const Decoded d = decode(audio, static_cast<float>(rate));
      EXPECT_EQ(d.status, c.status) << "rate " << rate << " kept " << c.kept;
      if (c.status == PW_OK) {
        EXPECT_EQ(head(d), image);
      }
    }
  }
}

TEST(pw_demodulator, ArgumentsAreCheckedFirst) {
  // A constant level holds no lead-in, so a call with valid arguments ends in PW_ERR_FORMAT, which
  // tells it apart from a refused call.
  const std::vector<float> audio(1000, 0.25f);
  std::vector<uint8_t> image(200, 0xEE);
  pw_transfer_summary summary;
  uint64_t length = 0;
  struct Case {
    const char* what;
    const float* samples;
    uint64_t count;
    float rate;
    uint8_t* image;
    uint64_t capacity;
    uint64_t* length;
    int status;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {"null samples", nullptr, 1000, 44100, image.data(), 200, &length, PW_ERR_ARG},
      {"no samples", audio.data(), 0, 44100, image.data(), 200, &length, PW_ERR_ARG},
      {"zero rate", audio.data(), 1000, 0.0f, image.data(), 200, &length, PW_ERR_ARG},
      {"negative rate", audio.data(), 1000, -48000.0f, image.data(), 200, &length, PW_ERR_ARG},
      {"NaN rate", audio.data(), 1000, nan, image.data(), 200, &length, PW_ERR_ARG},
      {"infinite rate", audio.data(), 1000, inf, image.data(), 200, &length, PW_ERR_ARG},
      {"null image", audio.data(), 1000, 44100, nullptr, 200, &length, PW_ERR_ARG},
      {"null length", audio.data(), 1000, 44100, image.data(), 200, nullptr, PW_ERR_ARG},
      {"image under 128", audio.data(), 1000, 44100, image.data(), 127, &length, PW_ERR_SPACE},
      {"no lead-in", audio.data(), 1000, 44100, image.data(), 200, &length, PW_ERR_FORMAT},
  };
  for (const Case& c : cases) {
    // Filled with a pattern before each call, so the zeros expected below must come from the
    // decoder, also when it refuses the arguments.
    std::memset(&summary, 0xAB, sizeof summary);
    length = 99;
    EXPECT_EQ(pw_decode_f32(c.samples, c.count, c.rate, &summary, c.image, c.capacity, c.length), c.status) << c.what;
    EXPECT_EQ(summary.accepted, 0u) << c.what;
    EXPECT_EQ(summary.end_seen, 0u) << c.what;
    // With a null length pointer the local keeps its 99, so there is nothing to compare.
    if (c.length) {
      EXPECT_EQ(length, 0u) << c.what;
    }
    // A refused call must leave the image alone. The one case that gets as far as decoding is left
    // out, since it may write to the buffer; it also stands last, because the buffer is not
    // refilled between cases.
    if (c.status != PW_ERR_FORMAT) {
      EXPECT_EQ(image[0], 0xEE) << c.what;
    }
  }
  // The summary is optional: a null one does not turn the result into PW_ERR_ARG.
  EXPECT_EQ(pw_decode_f32(audio.data(), audio.size(), 44100, nullptr, image.data(), 200, &length), PW_ERR_FORMAT);
}

TEST(pw_demodulator, CanonicalImageOutgrowingItsBuffer) {
  const std::vector<uint8_t> image = pwtest::sample_image();
  const std::vector<float> audio = pwtest::modulate(image, 44100);
  std::vector<uint8_t> small(300);
  pw_transfer_summary summary;
  uint64_t length = 5;
  EXPECT_EQ(pw_decode_f32(audio.data(), audio.size(), 44100, &summary, small.data(), small.size(), &length), PW_ERR_SPACE);
  EXPECT_EQ(length, 0u);
  // Running out of space clears the summary too, unlike damaged audio, where the accepted packets
  // stay counted.
  EXPECT_EQ(summary.accepted, 0u);
  EXPECT_EQ(summary.end_seen, 0u);
  // Room for every packet but not the end marker.
  small.resize(image.size() - 1);
  EXPECT_EQ(pw_decode_f32(audio.data(), audio.size(), 44100, &summary, small.data(), small.size(), &length), PW_ERR_SPACE);
  EXPECT_EQ(length, 0u);
}

TEST(pw_demodulator, HostileSamplesNeverCrash) {
  const std::vector<uint8_t> image = pwtest::sample_image();
  std::vector<float> audio = pwtest::modulate(image, 44100);
  const float specials[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::max(),
                            std::numeric_limits<float>::denorm_min()};
  for (float v : specials) {
    // At 44.1 kHz 5000 samples are about 136 symbols, far short of the 1024 bits of a lead-in, so
    // no packet can be accepted.
    std::vector<float> all(5000, v);
    Decoded d = decode(all, 44100.0f);
    EXPECT_EQ(d.status, PW_ERR_FORMAT);
    EXPECT_EQ(d.summary.accepted, 0u);
    // A burst inside the transfer damages it but the decode still ends normally.
    std::vector<float> burst = audio;
    // 100 samples cover not quite three symbols.
    for (size_t k = 20000; k < 20100; ++k) burst[k] = v;
    d = decode(burst, 44100.0f);
    EXPECT_TRUE(d.status == PW_OK || d.status == PW_ERR_FORMAT);
  }
  // Tiny and huge rates run their course without stalling.
  std::vector<float> some(2000, 0.5f);
  // A symbol lasts rate / 1201.9 samples: at the first three rates it is far shorter than one
  // sample, at the last far longer than the recording.
  for (float rate : {1e-30f, 1e-45f, 1.0f, 3.0e38f}) {
    Decoded d = decode(some, rate);
    EXPECT_EQ(d.status, PW_ERR_FORMAT) << rate;
  }
}

}  // namespace
