// Recording traits: arguments, silence, and what a clean generated recording and a copy of one
// channel on both measure.
#include <gtest/gtest.h>

#include <vector>

#include "vorlig_test_util.h"

namespace {

// Each call differs from an acceptable one in one respect, so the return value shows which check
// answered.
TEST(VorligTraits, ArgumentsAndSilence) {
  std::vector<float> s(2 * 48000, 0.0f);
  vorlig_recording_traits_t t;
  // The channels are interleaved: the second pointer starts one sample in, and a stride of 2 steps
  // over the other channel.
  EXPECT_EQ(vorlig_recording_traits(nullptr, s.data() + 1, 48000, 2, 48000, nullptr, &t), -1);
  EXPECT_EQ(vorlig_recording_traits(s.data(), s.data() + 1, 48000, 0, 48000, nullptr, &t), -1);
  EXPECT_EQ(vorlig_recording_traits(s.data(), s.data() + 1, 48000, 2, 48000, nullptr, nullptr), -1);
  EXPECT_EQ(vorlig_recording_traits(s.data(), s.data() + 1, 48000, 2, 36000, nullptr, &t), -2);
  EXPECT_EQ(vorlig_recording_traits(s.data(), s.data() + 1, 48000, 2, 48000, nullptr, &t), -10);
  // Far fewer frames than the second of silence above, with the same answer.
  EXPECT_EQ(vorlig_recording_traits(s.data(), s.data() + 1, 100, 2, 48000, nullptr, &t), -10);
  // The samples are silent here too, yet the result is -1 and not -10, so the allocator check
  // takes precedence over the silence result.
  vorlig_allocator incomplete{nullptr, nullptr, nullptr};
  EXPECT_EQ(vorlig_recording_traits(s.data(), s.data() + 1, 48000, 2, 48000, &incomplete, &t), -1);
}

TEST(VorligTraits, CleanRecordingAndOneChannelOnBoth) {
  synth_body_options bo{};
  bo.seed = 4;
  bo.patterns = 1;
  bo.sounds = 2;
  bo.sound_bytes = 300;
  // This outweighs sound_bytes: each sound grows from 300 to 1603 bytes, giving a longer signal to
  // measure.
  bo.target_length = 4000;
  synth_body body;
  ASSERT_EQ(synth_body_make(&bo, &body), 0);
  synth_take_options to;
  synth_take_options_init(&to, 48000);
  synth_take take{};
  ASSERT_EQ(synth_take_make(&body, &to, &take), 0);
  CountingAllocator counting;
  vorlig_recording_traits_t t;
  ASSERT_EQ(vorlig_recording_traits(take.samples, take.samples + 1, take.frames, 2, 48000, &counting.record, &t), 0);
  // No bytes may still be live after the call: whatever was allocated has been given back.
  EXPECT_EQ(counting.bytes, 0u);
  EXPECT_GT(t.carrier_share, 1.5);
  EXPECT_GT(t.upper_band, 0.05);
  EXPECT_LT(t.null_band, 0.03);
  EXPECT_NEAR(t.channel_correlation, 0, 0.05);
  // Passing one channel as both makes the two inputs identical, hence a correlation of exactly 1.
  ASSERT_EQ(vorlig_recording_traits(take.samples, take.samples, take.frames, 2, 48000, nullptr, &t), 0);
  EXPECT_DOUBLE_EQ(t.channel_correlation, 1);
  synth_take_free(&take);
  synth_body_free(&body);
}

}  // namespace
