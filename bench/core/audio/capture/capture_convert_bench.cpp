// What the capture thread does with each recorded application stream: 20 ms of 48 kHz stereo
// float, as the output mixes it, made mono and brought to 16 kHz s16. The figure that matters is
// the time per block against the block's 20 ms of sound (counters: "realtime_x" is how many
// streams of real time one core converts).
#include "core/audio/capture/downmix.hpp"
#include "core/audio/capture/resampler.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

void BM_StereoBlockToMono16k(benchmark::State& state) {
  constexpr std::size_t kRate = 48000;
  constexpr std::size_t kFrames = kRate / 50;  // 20 ms
  std::vector<float> block(kFrames * 2);
  for (std::size_t i = 0; i < kFrames; ++i) {
    const float s = 0.8f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(i) / kRate));
    block[2 * i] = s;
    block[2 * i + 1] = s;
  }
  auto resampler = quillon::Resampler::create(kRate, 16000);
  std::vector<float> mono;
  for (auto _ : state) {
    quillon::mono_mean(block, 2, mono);
    auto out = resampler->process_f32(mono);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["realtime_x"] = benchmark::Counter(
      0.020 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StereoBlockToMono16k);

}  // namespace

BENCHMARK_MAIN();
