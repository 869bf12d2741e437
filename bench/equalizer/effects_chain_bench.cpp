// EffectsChain::process on one second of audio, in 20 ms blocks as the play path hands them over.
// The reported time per iteration is CPU time per second of audio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "equalizer/effects_chain.hpp"

namespace {

std::vector<float> noise(std::size_t count) {
  std::vector<float> out(count);
  std::uint32_t seed = 12345;
  for (float& v : out) {
    seed = seed * 1664525u + 1013904223u;
    v = 0.5f * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
  }
  return out;
}

void run_second(benchmark::State& state, quillon::EffectsChain& chain, std::size_t rate) {
  const std::vector<float> input = noise(rate);
  std::vector<float> work(rate);
  const std::size_t block = rate / 50;
  for (auto _ : state) {
    std::copy(input.begin(), input.end(), work.begin());
    for (std::size_t at = 0; at < work.size(); at += block) {
      chain.process(std::span<float>(work).subspan(at, std::min(block, work.size() - at)));
    }
    benchmark::DoNotOptimize(work.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(rate));
}

void BM_EveryStage48k(benchmark::State& state) {
  quillon::EffectsChain chain(48000.0f);
  chain.eq_set_all_gains(std::vector<float>{6, -3, 2, 1, 4, -6, 3, 1, -2, 5});
  chain.noise_gate_set_enabled(true);
  chain.denoiser_set_enabled(true);
  chain.compressor_set_enabled(true);
  chain.exciter_set_enabled(true);
  chain.loudness_set_enabled(true);
  chain.breath_controller_set_enabled(true);
  run_second(state, chain, 48000);
}
BENCHMARK(BM_EveryStage48k)->Unit(benchmark::kMillisecond);

void BM_DefaultStages24k(benchmark::State& state) {
  quillon::EffectsChain chain(24000.0f);
  run_second(state, chain, 24000);
}
BENCHMARK(BM_DefaultStages24k)->Unit(benchmark::kMillisecond);

}  // namespace
