#include "core/audio/capture/stream_mixer.hpp"

#include "tests/core/audio/capture/pcm_test_util.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <vector>

namespace quillon {
namespace {

using namespace std::chrono_literals;
using Clock = StreamMixer::Clock;

std::vector<std::int16_t> ramp(std::int16_t from, std::size_t count, std::int16_t step = 1) {
  std::vector<std::int16_t> out(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::int16_t>(from + static_cast<std::int16_t>(i) * step);
  return out;
}

// Pushes `samples` of stream `id` at `at`.
void push(StreamMixer& mixer, std::uint32_t id, const std::vector<std::int16_t>& samples, Clock::time_point at) {
  mixer.push(id, test::to_bytes(samples), at);
}

std::vector<std::int16_t> mix(StreamMixer& mixer, Clock::time_point at) {
  std::vector<std::uint8_t> out;
  const std::size_t n = mixer.mix(at, out);
  EXPECT_EQ(out.size(), n * 2);
  return test::to_samples(out);
}

TEST(StreamMixer, HandsOnOnlyWhatEveryActiveStreamDeliveredSummedInTime) {
  StreamMixer mixer;
  const auto t0 = Clock::now();
  const auto a = ramp(0, 300);        // stream 1: 0, 1, 2, ...
  const auto b = ramp(1000, 300, 2);  // stream 2: 1000, 1002, ...
  // The two streams arrive in pieces of different sizes at different moments.
  std::vector<std::int16_t> got;
  const auto step = [&](Clock::time_point at, std::size_t expected) {
    const auto part = mix(mixer, at);
    EXPECT_EQ(part.size(), expected);
    got.insert(got.end(), part.begin(), part.end());
  };
  push(mixer, 1, {a.begin(), a.begin() + 100}, t0);
  push(mixer, 2, {b.begin(), b.begin() + 40}, t0);
  step(t0, 40);
  push(mixer, 2, {b.begin() + 40, b.begin() + 250}, t0 + 5ms);
  step(t0 + 5ms, 60);
  push(mixer, 1, {a.begin() + 100, a.end()}, t0 + 20ms);
  step(t0 + 20ms, 150);
  push(mixer, 2, {b.begin() + 250, b.end()}, t0 + 30ms);
  step(t0 + 30ms, 50);

  ASSERT_EQ(got.size(), 300u) << "the streams are summed, never concatenated";
  for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], a[i] + b[i]) << i;
}

TEST(StreamMixer, AStreamQuietForTheStallLimitStopsHoldingTheOthersBackAndCountsAsSilence) {
  StreamMixer mixer;
  const auto t0 = Clock::now();
  push(mixer, 1, std::vector<std::int16_t>(160, 10), t0);
  push(mixer, 2, std::vector<std::int16_t>(160, 100), t0);
  EXPECT_EQ(mix(mixer, t0), std::vector<std::int16_t>(160, 110));

  // Stream 2 pauses; stream 1 goes on, held back until stream 2 has been quiet for 100 ms.
  push(mixer, 1, std::vector<std::int16_t>(800, 10), t0 + 50ms);
  EXPECT_TRUE(mix(mixer, t0 + 50ms).empty());
  EXPECT_TRUE(mix(mixer, t0 + 100ms).empty());
  EXPECT_EQ(mix(mixer, t0 + 101ms), std::vector<std::int16_t>(800, 10));

  // Back again: its new samples line up with what stream 1 delivers from now on.
  push(mixer, 2, std::vector<std::int16_t>(100, 100), t0 + 200ms);
  push(mixer, 1, std::vector<std::int16_t>(160, 10), t0 + 201ms);
  EXPECT_EQ(mix(mixer, t0 + 201ms), std::vector<std::int16_t>(100, 110));
}

TEST(StreamMixer, LeftoversGoOutOnceNoStreamIsActiveAndARemovedStreamIsForgottenAfterwards) {
  StreamMixer mixer;
  const auto t0 = Clock::now();
  push(mixer, 1, std::vector<std::int16_t>(300, 1), t0);
  push(mixer, 2, std::vector<std::int16_t>(100, 2), t0);
  EXPECT_EQ(mix(mixer, t0).size(), 100u);
  mixer.remove(2);
  // Stream 2 is gone: stream 1 alone decides, and stream 2's nothing counts as silence.
  EXPECT_EQ(mix(mixer, t0 + 1ms), std::vector<std::int16_t>(200, 1));
  EXPECT_EQ(mixer.streams(), 1u);

  push(mixer, 1, std::vector<std::int16_t>(50, 1), t0 + 10ms);
  push(mixer, 3, std::vector<std::int16_t>(80, 3), t0 + 10ms);
  EXPECT_EQ(mix(mixer, t0 + 10ms).size(), 50u);
  // Both quiet past the limit: the longest queue goes out, the others padded with silence.
  EXPECT_EQ(mix(mixer, t0 + 200ms), std::vector<std::int16_t>(30, 3));
  EXPECT_TRUE(mix(mixer, t0 + 300ms).empty());
}

TEST(StreamMixer, ClipsTheSumToSixteenBits) {
  StreamMixer mixer;
  const auto t0 = Clock::now();
  push(mixer, 1, {30000, -30000, 20000, -1}, t0);
  push(mixer, 2, {30000, -30000, -25000, 1}, t0);
  EXPECT_EQ(mix(mixer, t0), (std::vector<std::int16_t>{32767, -32768, -5000, 0}));
}

TEST(StreamMixer, AStreamFarAheadOfAnotherKeepsOnlyItsNewestSecond) {
  StreamMixer mixer;
  const auto t0 = Clock::now();
  push(mixer, 1, std::vector<std::int16_t>(10, 0), t0);
  for (int i = 0; i < 20; ++i) push(mixer, 2, ramp(static_cast<std::int16_t>(i * 1000), 1000), t0);
  push(mixer, 1, std::vector<std::int16_t>(StreamMixer::kMaxQueued, 0), t0);
  const auto out = mix(mixer, t0);
  ASSERT_EQ(out.size(), StreamMixer::kMaxQueued);
  EXPECT_EQ(out.front(), 4000) << "the oldest 4000 samples of stream 2 were dropped";
  EXPECT_EQ(out.back(), 19999);
}

// Streams that deliver 20 ms pieces late by up to 15 ms each, starting 50 ms apart, one of them
// pausing for half a second: over 10 s the mixer hands on 10 s of audio (± 2 %), however many.
TEST(StreamMixer, KeepsThePaceOfRealTimeWhateverTheNumberOfStreams) {
  constexpr auto kPiece = 20ms;
  for (int streams = 1; streams <= 4; ++streams) {
    SCOPED_TRACE(streams);
    StreamMixer mixer;
    std::mt19937 random(static_cast<unsigned>(streams));
    std::uniform_int_distribution<int> lateness_ms(0, 15);
    const auto t0 = Clock::now();
    struct Stream {
      Clock::time_point start;
      int piece = 0;  // the next piece, due at start + piece × 20 ms + its lateness
      Clock::time_point due;
    };
    std::vector<Stream> all(static_cast<std::size_t>(streams));
    for (std::size_t s = 0; s < all.size(); ++s) {
      all[s].start = t0 + std::chrono::milliseconds(50 * static_cast<int>(s));
      all[s].due = all[s].start;
    }
    std::size_t counted = 0;  // handed on from 2 s to 12 s
    for (auto now = t0; now < t0 + 12s; now += 1ms) {
      for (std::size_t s = 0; s < all.size(); ++s) {
        Stream& stream = all[s];
        if (now < stream.due) continue;
        // The last of several streams is paused (corked) from 5 s to 5.5 s.
        const bool paused = streams > 1 && s + 1 == all.size() && now >= t0 + 5s && now < t0 + 5500ms;
        if (!paused) push(mixer, static_cast<std::uint32_t>(s), std::vector<std::int16_t>(320, 1), now);
        ++stream.piece;
        stream.due = stream.start + stream.piece * kPiece + std::chrono::milliseconds(lateness_ms(random));
      }
      const std::size_t n = mix(mixer, now).size();
      if (now >= t0 + 2s) counted += n;
    }
    EXPECT_NEAR(static_cast<double>(counted) / (16000.0 * 10.0), 1.0, 0.02);
  }
}

}  // namespace
}  // namespace quillon
