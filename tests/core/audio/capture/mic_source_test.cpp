/*
 * Drives RealMicrophoneSource from both ends: sample blocks go in through on_input_i16 or
 * on_input_f32, and next_chunk hands them out as mono 16-bit little-endian bytes. In between lies
 * a bounded buffer, preceded by a rate converter when the device rate is not 0. A shared atomic
 * receives the level of the latest block, and a shared flag ends the pulls. Input is pushed before
 * the pulls on the same thread, so the chunk contents do not depend on timing.
 */
#include "core/audio/capture/mic_source.hpp"

#include "core/util/log.hpp"
#include "tests/core/audio/capture/pcm_test_util.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace quillon {
namespace {

using namespace std::chrono_literals;

// Starts at -1, outside the 0 to 1 range of real levels, so a level that was never written can be
// told from silence.
SharedLevel make_level() { return std::make_shared<std::atomic<float>>(-1.0F); }

// A device rate of 0 gives no converter: the 16-bit blocks reach the buffer unconverted, so the
// buffer holds exactly what the test feeds.
constexpr std::uint32_t kNoConverter = 0;

// Makes exactly `count` pulls and does not stop at an empty or end chunk. `last_wait` is
// overwritten on each turn, so it ends up holding the duration of the final pull only.
std::vector<AudioSource::Chunk> pull(RealMicrophoneSource& source, int count,
                                     std::chrono::steady_clock::duration* last_wait = nullptr) {
  std::vector<AudioSource::Chunk> chunks;
  test::run_coro([&]() -> boost::asio::awaitable<void> {
    for (int i = 0; i < count; ++i) {
      const auto before = std::chrono::steady_clock::now();
      chunks.push_back(co_await source.next_chunk());
      if (last_wait != nullptr) *last_wait = std::chrono::steady_clock::now() - before;
    }
  });
  return chunks;
}

TEST(RealMicrophoneSource, HandsOutEvenChunksOfAtMost320BytesThenAnEmptyOneAfter1ms) {
  RealMicrophoneSource source(kNoConverter, 1, make_level());
  // 500 samples are 1000 bytes: three chunks of 320 and one of 40. The fifth pull finds the buffer
  // empty and must wait at least 1 ms, which keeps a polling reader from spinning.
  std::vector<std::int16_t> samples(500);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>(i);
  source.on_input_i16(samples);

  std::chrono::steady_clock::duration wait{};
  const auto chunks = pull(source, 5, &wait);
  ASSERT_EQ(chunks.size(), 5U);
  const std::vector<std::size_t> sizes = {320, 320, 320, 40};
  std::vector<std::uint8_t> joined;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    ASSERT_FALSE(chunks[i].is_end());
    EXPECT_EQ(chunks[i].pcm().size(), sizes[i]);
    joined.insert(joined.end(), chunks[i].pcm().begin(), chunks[i].pcm().end());
  }
  EXPECT_EQ(joined, test::to_bytes(samples)) << "chunks must follow one another in order";
  EXPECT_TRUE(chunks[4].is_empty());
  EXPECT_GE(wait, 1ms);
  // The reported format is that of the output, 16 kHz mono, even though this source was built with
  // a device rate of 0.
  EXPECT_EQ(source.sample_rate(), 16000U);
  EXPECT_EQ(source.channels(), 1U);
}

TEST(RealMicrophoneSource, StopFlagEndsPullsEvenWithDataBuffered) {
  RealMicrophoneSource source(kNoConverter, 1, make_level());
  source.on_input_i16(std::vector<std::int16_t>(1000, 5));
  // Set while 2000 bytes are still waiting: the flag is honoured before the buffer, and the end
  // repeats on later pulls.
  source.stop_flag()->store(true);
  const auto chunks = pull(source, 2);
  EXPECT_TRUE(chunks[0].is_end());
  EXPECT_TRUE(chunks[1].is_end());
}

TEST(RealMicrophoneSource, KeepsOnlyTheNewest160000Bytes) {
  RealMicrophoneSource source(kNoConverter, 1, make_level());
  // The cap of 160000 bytes is 5 s of 16 kHz mono 16-bit audio. The oldest 40000 bytes must go, so
  // the drained data starts at sample 20000; keeping the oldest instead would start at value 0 and
  // fail the comparison.
  std::vector<std::int16_t> samples(100000);  // 200000 bytes
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>(i % 30000);
  source.on_input_i16(samples);
  std::vector<std::uint8_t> drained;
  test::run_coro([&]() -> boost::asio::awaitable<void> {
    for (;;) {
      auto chunk = co_await source.next_chunk();
      // Nothing feeds the source any more, so the first empty chunk means the buffer is drained.
      if (chunk.is_empty()) break;
      EXPECT_LE(chunk.pcm().size(), 320U);
      drained.insert(drained.end(), chunk.pcm().begin(), chunk.pcm().end());
    }
  });
  const auto all = test::to_bytes(samples);
  ASSERT_EQ(drained.size(), RealMicrophoneSource::kMaxBuffered);
  EXPECT_TRUE(std::equal(drained.begin(), drained.end(), all.end() - 160000));
}

TEST(RealMicrophoneSource, MixesChannelsDownToOne) {
  {
    RealMicrophoneSource source(kNoConverter, 2, make_level());
    // 16-bit frames: (100, 301) → 200 (truncated), (-100, -301) → -200, (32767, 32767) → 32767.
    source.on_input_i16(std::vector<std::int16_t>{100, 301, -100, -301, 32767, 32767});
    const auto chunks = pull(source, 1);
    EXPECT_EQ(test::to_samples(chunks[0].pcm()), (std::vector<std::int16_t>{200, -200, 32767}));
  }
  {
    RealMicrophoneSource source(kNoConverter, 2, make_level());
    // Float frames are averaged, then rounded half away from zero: 0.5 → 16384.
    source.on_input_f32(std::vector<float>{0.25F, 0.75F, 0.5F, -0.5F, 1.0F, 3.0F});
    const auto chunks = pull(source, 1);
    // The last frame averages to (1.0 + 3.0) / 2 = 2.0, beyond full scale, and must saturate at
    // 32767 rather than wrap.
    EXPECT_EQ(test::to_samples(chunks[0].pcm()), (std::vector<std::int16_t>{16384, 0, 32767}));
  }
}

TEST(RealMicrophoneSource, StereoDeviceGivesMono16kOfTheSameDuration) {
  RealMicrophoneSource source(48000, 2, make_level());
  const auto mono = test::sine_i16(440.0, 48000.0, 48000);
  std::vector<float> stereo;
  for (const std::int16_t s : mono) {
    stereo.push_back(static_cast<float>(s) / 32768.0F);
    stereo.push_back(static_cast<float>(s) / 32768.0F);
  }
  // One second of stereo is 96000 floats, exactly 100 blocks of 960. Another length must stay a
  // multiple of 960, because subspan may not reach past the end.
  for (std::size_t at = 0; at < stereo.size(); at += 960) {  // 10 ms blocks
    source.on_input_f32(std::span(stereo).subspan(at, 960));
  }
  std::vector<std::uint8_t> out;
  test::run_coro([&]() -> boost::asio::awaitable<void> {
    for (;;) {
      auto chunk = co_await source.next_chunk();
      if (chunk.is_empty()) break;
      out.insert(out.end(), chunk.pcm().begin(), chunk.pcm().end());
    }
  });
  const auto samples = test::to_samples(out);
  // One second in must give about 16000 samples, with 1% (10 ms) allowed for the converter.
  // Treating the stereo data as mono would give about 32000 samples at half the pitch.
  EXPECT_NEAR(static_cast<double>(samples.size()), 16000.0, 160.0);
  // The first 1000 samples (62.5 ms) are skipped to keep the converter's start out of the
  // estimate.
  EXPECT_NEAR(test::zero_crossing_frequency(std::span(samples).subspan(1000), 16000.0), 440.0, 0.5);
}

TEST(RealMicrophoneSource, StoresTheLevelOfEachBlock) {
  struct Case {
    std::int16_t value;
    float level;
  };
  // 328 / 32768 ≈ 0.01 → 5 × √0.01 = 0.5; full scale would be 5 → capped at 1.
  for (const Case c : {Case{328, 0.5F}, Case{0, 0.0F}, Case{-32768, 1.0F}, Case{3, 5.0F * std::sqrt(3.0F / 32768.0F)}}) {
    auto level = make_level();
    RealMicrophoneSource source(kNoConverter, 1, level);
    source.on_input_i16(std::vector<std::int16_t>(160, c.value));
    EXPECT_NEAR(level->load(), c.level, 0.002F) << c.value;
  }
  // A later quiet block replaces a loud one, however small.
  auto level = make_level();
  RealMicrophoneSource source(kNoConverter, 1, level);
  source.on_input_i16(std::vector<std::int16_t>(160, 20000));
  source.on_input_i16(std::vector<std::int16_t>(160, 0));
  EXPECT_EQ(level->load(), 0.0F);
}

TEST(RealMicrophoneSource, EmptyBlockChangesNothing) {
  auto level = make_level();
  RealMicrophoneSource source(48000, 1, level);
  // An empty block must not count as silence: the level keeps its initial -1 instead of becoming
  // 0, and no audio comes out.
  source.on_input_i16({});
  EXPECT_EQ(level->load(), -1.0F);
  EXPECT_TRUE(pull(source, 1)[0].is_empty());
}

TEST(MicDevice, WritesIdThenName) {
  EXPECT_EQ(to_json(MicDevice{"Built-in Audio", "Built-in Audio"}).dump(),
            R"({"id":"Built-in Audio","name":"Built-in Audio"})");
}

}  // namespace
}  // namespace quillon
