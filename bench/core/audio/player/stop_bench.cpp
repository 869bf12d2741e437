// AudioPlayer::stop while a tone plays on the real PulseAudio server (run it inside
// scripts/services): how long the caller is blocked. The stop's 15 ms fade wait is part of it;
// letting the output play out and closing it happen off the caller's thread. Each iteration
// starts a fresh output and lets it play 200 ms first (not timed). Reports the mean and, as
// "max_ms", the slowest stop; with the voice stretch off (0) and on (1, the product's default).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <thread>
#include <vector>

#include "core/audio/player/audio_player.hpp"
#include "core/util/log.hpp"

namespace {

std::vector<std::uint8_t> tone_pcm(double hz, std::uint32_t rate, std::size_t count) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < count; ++i) {
    const auto v = static_cast<std::int16_t>(
        std::lround(0.3 * 32767.0 * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate)));
    bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) & 0xff));
    bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8));
  }
  return bytes;
}

void BM_StopWhilePlaying(benchmark::State& state) {
  quillon::log::set_console_level(spdlog::level::err);
  auto created = quillon::AudioPlayer::create();
  if (!created) {
    state.SkipWithError("no PulseAudio output (run inside scripts/services)");
    return;
  }
  auto player = std::move(created).value();
  player->set_stretch_enabled(state.range(0) != 0);
  const auto second = tone_pcm(440, 24000, 24000);
  double slowest = 0;
  for (auto _ : state) {
    (void)player->play_chunk(second, 24000, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto before = std::chrono::steady_clock::now();
    player->stop();
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
    state.SetIterationTime(took);
    slowest = std::max(slowest, took * 1000.0);
  }
  state.counters["max_ms"] = slowest;
}
BENCHMARK(BM_StopWhilePlaying)->Arg(0)->Arg(1)->Iterations(40)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
