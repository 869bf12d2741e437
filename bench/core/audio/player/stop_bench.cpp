// AudioPlayer::stop while a tone plays on the real PulseAudio server (run it inside
// scripts/services): how long the caller is blocked. The stop's 15 ms fade wait is part of it;
// letting the output play out and closing it happen off the caller's thread. Each iteration
// starts a fresh output and lets it play 200 ms first (not timed). Reports the mean and, as
// "max_ms", the slowest stop; with the voice stretch off (0) and on (1, the product's default).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/audio/player/audio_player.hpp"
#include "core/util/log.hpp"
#include "tests/support/pcm_signals.hpp"

namespace {

void BM_StopWhilePlaying(benchmark::State& state) {
  quillon::log::set_console_level(spdlog::level::err);
  auto created = quillon::AudioPlayer::create();
  if (!created) {
    state.SkipWithError("no PulseAudio output (run inside scripts/services)");
    return;
  }
  auto player = std::move(created).value();
  player->set_stretch_enabled(state.range(0) != 0);
  const auto second = quillon::test::tone_pcm(440, 24000, 24000, 0.3);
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
