// AudioPlayer on the real PulseAudio server of scripts/services: what reaches the null sink is
// recorded from its monitor and measured. Recordings are cut by sample count, and the first
// second is not judged (the monitor may start late).
#include "core/audio/player/audio_player.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "tests/core/audio/player/player_fixture.hpp"
#include "tests/support/pulse_recorder.hpp"
#include "tests/support/pulse_server.hpp"
#include "tests/support/scoped_env.hpp"

namespace quillon {
namespace {

using namespace std::chrono_literals;
constexpr std::uint32_t kRate = test::PulseRecorder::kRate;

float peak(const std::vector<float>& x, std::size_t from, std::size_t to) {
  float p = 0;
  for (std::size_t i = from; i < std::min(to, x.size()); ++i) p = std::max(p, std::fabs(x[i]));
  return p;
}

TEST(AudioPlayerPulse, ToneAtSpeed051PlaysAt1020Hz) {
  QUILLON_REQUIRE_PULSE_SERVER();
  auto recorder = test::PulseRecorder::start("qnull.monitor");
  ASSERT_TRUE(recorder) << recorder.error();
  const std::size_t mark = (*recorder)->wait_until_flowing(3000ms);
  ASSERT_GT(mark, 0u) << "the monitor delivers nothing";
  auto player = AudioPlayer::create();
  ASSERT_TRUE(player) << player.error();
  (*player)->set_speed(0.51f);
  (*player)->set_stretch_enabled(false);
  // 4 s of 1 kHz at 24 kHz: about 3.9 s of sound at 1.02 × real time.
  ASSERT_TRUE((*player)->play_chunk(test::tone_pcm(1000, 24000, 96000, 0.3), 24000, 1));
  const auto recording = (*recorder)->take(3 * kRate, 6000ms, mark);
  ASSERT_EQ(recording.size(), 3u * kRate);
  const std::vector<float> judged(recording.begin() + kRate, recording.begin() + 5 * kRate / 2);
  EXPECT_GT(peak(judged, 0, judged.size()), 0.05f) << "nothing reached the sink";
  EXPECT_NEAR(test::tone_frequency(judged, kRate), 1020.0, 10.2);
  (*player)->stop();
}

TEST(AudioPlayerPulse, StopFadesWithoutAClickAndTheNextChunkPlaysAgain) {
  QUILLON_REQUIRE_PULSE_SERVER();
  auto recorder = test::PulseRecorder::start("qnull.monitor");
  ASSERT_TRUE(recorder) << recorder.error();
  const std::size_t mark = (*recorder)->wait_until_flowing(3000ms);
  ASSERT_GT(mark, 0u) << "the monitor delivers nothing";
  auto created = AudioPlayer::create();
  ASSERT_TRUE(created) << created.error();
  AudioPlayer& player = **created;
  // A low tone: a sample-to-sample step far above its own slope is a click.
  const double hz = 200;
  const float amplitude = 0.3f;
  ASSERT_TRUE(player.play_chunk(test::tone_pcm(hz, 24000, 24000 * 4, amplitude), 24000, 1));
  std::this_thread::sleep_for(1500ms);
  const auto stopping = std::chrono::steady_clock::now();
  player.stop();
  // A figure for the log, not a bound (the bench stop_bench measures it properly).
  std::printf("[ measured ] AudioPlayer::stop blocked its caller %.1f ms\n",
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - stopping).count());
  EXPECT_EQ(player.buffered_ms(), 0u);
  const auto recording = (*recorder)->take(kRate * 5 / 2, 5000ms, mark);
  ASSERT_EQ(recording.size(), kRate * 5u / 2);

  // Find where the sound ends and check every step around it.
  std::size_t end = recording.size();
  while (end > 0 && std::fabs(recording[end - 1]) < 1e-4f) --end;
  ASSERT_GT(end, std::size_t{kRate}) << "the tone did not play before stop";
  ASSERT_LT(end, recording.size()) << "still sounding after stop";
  const float tone_peak = peak(recording, end - kRate / 2, end - kRate / 5);
  ASSERT_GT(tone_peak, 0.05f);
  // Output is stereo read from the mono ring (each channel plays every second sample), so the
  // recorded tone is at 2 × 200 Hz; its largest step at 48 kHz is about peak × 2π × 400 / 48000.
  const float slope = tone_peak * static_cast<float>(2 * std::numbers::pi * 2 * hz / kRate);
  float largest_step = 0;
  std::size_t at = 0;
  for (std::size_t i = end - kRate / 5; i < std::min(end + 100, recording.size()); ++i) {
    const float step = std::fabs(recording[i] - recording[i - 1]);
    if (step > largest_step) {
      largest_step = step;
      at = i;
    }
  }
  EXPECT_LT(largest_step, 2.0f * slope)
      << "click " << static_cast<long>(at) - static_cast<long>(end) << " samples from the end (tone peak "
      << tone_peak << ")";

  // A fresh ring: the next chunk is queued from zero (the output may already be draining it)
  // and is heard.
  ASSERT_TRUE(player.play_chunk(test::tone_pcm(hz, 24000, 24000, amplitude), 24000, 1));
  const std::uint64_t queued = player.buffered_ms();
  EXPECT_GT(queued, 0u);
  EXPECT_LE(queued, 1000u);
  const auto again = (*recorder)->take(kRate / 2, 3000ms, mark + recording.size());
  EXPECT_GT(peak(again, 0, again.size()), 0.05f) << "nothing played after stop";
  player.stop();
}

TEST(AudioPlayerPulse, NoServerMeansNoPlayer) {
  const auto missing = std::filesystem::temp_directory_path() / "quillon-no-such-pulse" / "native";
  const std::string server = "unix:" + missing.string();
  test::ScopedEnv env("PULSE_SERVER", server.c_str());
  auto player = AudioPlayer::create();
  ASSERT_FALSE(player);
  EXPECT_EQ(player.error(), "no default output audio device available. Check Sound settings -> Output device.");
}

}  // namespace
}  // namespace quillon
