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

// A stream whose pieces were held up (not paused) comes back with a burst: what its silence
// covered is dropped, all but the newest 100 ms, so that it does not lag the others for good and
// later pour that lag out on top of real time.
TEST(StreamMixer, ABurstAfterAStallKeepsOnlyWhatItsSilenceDidNotCover) {
  StreamMixer mixer;
  const auto t0 = Clock::now();
  std::size_t handed_on = 0;
  const auto step = [&](Clock::time_point at) { handed_on += mix(mixer, at).size(); };
  push(mixer, 1, std::vector<std::int16_t>(320, 1), t0);
  push(mixer, 2, std::vector<std::int16_t>(320, 2), t0);
  step(t0);
  // Stream 2's pieces are held up for 300 ms; stream 1 goes on.
  for (int k = 1; k <= 15; ++k) {
    push(mixer, 1, std::vector<std::int16_t>(320, 1), t0 + k * 20ms);
    step(t0 + k * 20ms);
  }
  // Then they all come at once, split over two passes, as the capture may take them.
  push(mixer, 2, std::vector<std::int16_t>(8 * 320, 2), t0 + 310ms);
  push(mixer, 2, std::vector<std::int16_t>(8 * 320, 2), t0 + 312ms);
  push(mixer, 1, std::vector<std::int16_t>(320, 1), t0 + 320ms);
  step(t0 + 320ms);
  EXPECT_EQ(handed_on, 17u * 320);
  // Now stream 1 stalls: stream 2 pours out no more than the 100 ms it kept beyond stream 1.
  std::size_t alone = 0;
  for (int k = 17; k <= 30; ++k) {
    push(mixer, 2, std::vector<std::int16_t>(320, 2), t0 + k * 20ms);
    alone += mix(mixer, t0 + k * 20ms).size();
  }
  EXPECT_LE(alone, 14u * 320 + 1600) << "stream 2 lagged by more than it kept";
  EXPECT_GE(alone, 14u * 320 - 2 * 1600);

  // A stream that was paused, not held up, comes back at the pace of real time and loses nothing.
  StreamMixer paused;
  push(paused, 1, std::vector<std::int16_t>(320, 1), t0);
  push(paused, 2, std::vector<std::int16_t>(320, 2), t0);
  (void)mix(paused, t0);
  for (int k = 1; k <= 15; ++k) {
    push(paused, 1, std::vector<std::int16_t>(320, 1), t0 + k * 20ms);
    (void)mix(paused, t0 + k * 20ms);
  }
  std::size_t twos = 0;
  for (int k = 16; k <= 20; ++k) {
    push(paused, 1, std::vector<std::int16_t>(320, 1), t0 + k * 20ms);
    push(paused, 2, std::vector<std::int16_t>(320, 2), t0 + k * 20ms);
    for (std::int16_t v : mix(paused, t0 + k * 20ms)) twos += v == 3;
  }
  EXPECT_EQ(twos, 5u * 320);
}

// Streams that deliver 20 ms pieces late by up to 15 ms each, starting 50 ms apart, with the
// troubles of a busy desktop: over 10 s the mixer hands on 10 s of audio (± 2 %), however many.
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
    const auto between = [&](Clock::time_point now, auto from, auto to) {
      return now >= t0 + from && now < t0 + to;
    };
    std::size_t counted = 0;  // handed on from 2 s to 12 s
    for (auto now = t0; now < t0 + 12s; now += 1ms) {
      for (std::size_t s = 0; s < all.size(); ++s) {
        const bool first = s == 0;
        const bool last = s + 1 == all.size();
        // Held up on their way (they all come at the end): the first stream's pieces from 3 s
        // to 3.3 s, the last one's from 7 s to 7.25 s.
        if ((first && between(now, 3000ms, 3300ms)) || (last && between(now, 7000ms, 7250ms))) continue;
        Stream& stream = all[s];
        while (now >= stream.due) {
          // The last of several streams is paused (corked) from 5 s to 5.5 s: no pieces.
          const bool paused = streams > 1 && last && between(now, 5000ms, 5500ms);
          if (!paused) push(mixer, static_cast<std::uint32_t>(s), std::vector<std::int16_t>(320, 1), now);
          ++stream.piece;
          stream.due = stream.start + stream.piece * kPiece + std::chrono::milliseconds(lateness_ms(random));
        }
      }
      const std::size_t n = mix(mixer, now).size();
      if (now >= t0 + 2s) counted += n;
    }
    EXPECT_NEAR(static_cast<double>(counted) / (16000.0 * 10.0), 1.0, 0.02);
  }
}

}  // namespace
}  // namespace quillon
