#include "core/audio/player/playback_sink.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "core/audio/ring/sample_ring.hpp"
#include "tests/core/audio/player/player_fixture.hpp"
#include "tests/support/allocation_counter.hpp"

namespace quillon {
namespace {

// A sink on a 2-channel stream at `rate`, playing a 2-channel source of `samples` queued in a
// ring at the same rate (the player's arrangement).
struct SinkFixture {
  SinkFixture(std::uint32_t rate, const std::vector<float>& samples) {
    auto ends = SampleRing::create(std::size_t{rate} * 10);
    producer = std::make_unique<SampleProducer>(std::move(ends.producer));
    producer->push(samples);
    auto created = PlaybackSink::create(OutputConfig{2, rate, SampleFormat::F32}, rate, 2);
    EXPECT_TRUE(created) << (created ? "" : created.error());
    sink = std::move(*created);
    EXPECT_TRUE(sink->append(std::make_unique<StreamingSource>(std::move(ends.consumer), finished, rate, 2)));
    sink->play();
  }
  std::vector<float> render(std::size_t frames) {
    std::vector<float> out(frames * 2);
    sink->render(out, 2);
    return out;
  }
  std::shared_ptr<std::atomic<bool>> finished = std::make_shared<std::atomic<bool>>(false);
  std::unique_ptr<SampleProducer> producer;
  std::unique_ptr<PlaybackSink> sink;
};

std::vector<float> tone(double hz, std::uint32_t rate, std::size_t n, float amplitude) {
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate));
  }
  return out;
}

// The mono ring is read as interleaved stereo: each channel plays every second sample, and the
// ring drains at 2 × speed times real time: a 1 kHz tone sounds at 2 kHz × speed.
TEST(PlaybackSink, SpeedScalesPitchAndDrainRate) {
  struct Case {
    float speed;
    double hz;
  };
  const Case cases[] = {{1.0f, 2000.0}, {0.51f, 1020.0}, {2.0f, 4000.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.speed);
    SinkFixture f(24000, tone(1000.0, 24000, 240000, 0.5f));
    f.sink->set_speed(c.speed);
    const std::size_t frames = 24000;
    const auto out = f.render(frames);
    EXPECT_NEAR(test::tone_frequency(out, 24000, 2, 0), c.hz, c.hz * 0.002);
    EXPECT_NEAR(test::tone_frequency(out, 24000, 2, 1), c.hz, c.hz * 0.002);
    const double drained = 240000.0 - static_cast<double>(f.producer->occupancy());
    EXPECT_NEAR(drained, 2.0 * c.speed * frames, 2.0 * 1024 + 16);
  }
}

TEST(PlaybackSink, VolumeRampsWithinOneBlockAndPausedSinkIsSilent) {
  SinkFixture f(24000, std::vector<float>(48000, 0.5f));
  f.render(2400);  // past the resampler's settling
  f.sink->set_volume(0.0f);
  const auto ramp = f.render(480);
  EXPECT_NEAR(ramp[0], 0.5f, 0.01f);
  EXPECT_NEAR(ramp[ramp.size() - 1], 0.0f, 0.01f);
  for (std::size_t i = 2; i < ramp.size(); ++i) ASSERT_LE(ramp[i], ramp[i - 2] + 1e-6f);
  const auto quiet = f.render(480);
  for (float v : quiet) ASSERT_EQ(v, 0.0f);

  auto paused = PlaybackSink::create(OutputConfig{2, 24000, SampleFormat::F32}, 24000, 2);
  ASSERT_TRUE(paused);
  std::vector<float> out(64, 1.0f);
  (*paused)->render(out, 2);
  for (float v : out) ASSERT_EQ(v, 0.0f);
}

TEST(PlaybackSink, EndsInSilenceWhenTheSourceEnds) {
  SinkFixture f(24000, std::vector<float>(480, 0.25f));
  f.finished->store(true);
  const auto out = f.render(4800);
  EXPECT_TRUE(f.sink->source_ended());
  for (std::size_t i = 1000; i < out.size(); ++i) ASSERT_NEAR(out[i], 0.0f, 1e-4f);
}

// The output thread's whole path (stream callback → sink → streaming source → ring) allocates
// nothing, across speed changes made the way the player makes them and across underruns.
TEST(PlaybackSink, RenderingAllocatesNothing) {
  test::FakePlayer f;
  auto& player = *f.player;
  ASSERT_TRUE(player.play_chunk(test::tone_pcm(440, 24000, 4800, 0.5), 24000, 1));
  auto* stream = f.backend->newest_stream();
  ASSERT_NE(stream, nullptr);
  std::vector<float> block(2 * 441);
  for (float speed : {1.0f, 4.0f, 0.05f, 0.51f, 3.99f, 1.7f}) {
    player.set_speed(speed);  // retunes the resampler off the output thread
    test::AllocationCounter counter;
    for (int i = 0; i < 20; ++i) stream->render(block);
    EXPECT_EQ(counter.count(), 0u) << "speed " << speed;
  }
}

}  // namespace
}  // namespace quillon
