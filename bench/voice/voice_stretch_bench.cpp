// VoiceStretch on speech as the player feeds it (20 ms chunks, parameters pushed before each
// chunk). Counters: cpu_ms_per_audio_s (CPU time per second of audio) and slowest_block_ms (the
// most expensive single process() call; every call that starts a block pays for one whole
// block, so this is the slowest block). Each pass over the speech finds its slowest call; the
// counter is the smallest of those maxima, so a stray interrupt or a neighbour's burst on a
// shared machine does not stand in for the engine's own worst block; worst_call_ms is the raw
// maximum over all passes, interrupts included.

#include <algorithm>
#include <ctime>
#include <span>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/voice/speech.hpp"
#include "voice/src/voice_stretch.hpp"

namespace {

double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void BM_VoiceStretch(benchmark::State& state) {
  const auto rate = static_cast<std::uint32_t>(state.range(0));
  const quillon::bench::StretchSetting& setting =
      quillon::bench::kSettings[static_cast<std::size_t>(state.range(1))];
  state.SetLabel(setting.name);
  const std::vector<float> speech = quillon::bench::speech(rate);
  const std::size_t chunk = rate / 50;
  std::vector<float> buffer(chunk);
  quillon::VoiceStretch stretch(rate);

  double cpu = 0.0;
  double audio = 0.0;
  double slowest = 1e9;
  double worst = 0.0;
  for (auto _ : state) {
    double slowest_this_pass = 0.0;
    for (std::size_t at = 0; at + chunk <= speech.size(); at += chunk) {
      std::copy_n(speech.begin() + static_cast<std::ptrdiff_t>(at), chunk, buffer.begin());
      const double start = thread_cpu_seconds();
      stretch.set_semitones(setting.semitones);
      stretch.set_formant(setting.formant);
      stretch.set_tonality(setting.tonality);
      stretch.process(buffer);
      const double spent = thread_cpu_seconds() - start;
      cpu += spent;
      slowest_this_pass = std::max(slowest_this_pass, spent);
      benchmark::DoNotOptimize(buffer.data());
    }
    audio += static_cast<double>(speech.size() / chunk * chunk) / rate;
    slowest = std::min(slowest, slowest_this_pass);
    worst = std::max(worst, slowest_this_pass);
  }
  state.counters["cpu_ms_per_audio_s"] = cpu * 1000.0 / audio;
  state.counters["slowest_block_ms"] = slowest * 1000.0;
  state.counters["worst_call_ms"] = worst * 1000.0;
}

BENCHMARK(BM_VoiceStretch)
    ->ArgNames({"rate", "setting"})
    ->ArgsProduct({{24000, 48000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
