// EffectsChain::process on one second of audio, in 20 ms blocks as the play path hands them over.
// The reported time per iteration is CPU time per second of audio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "equalizer/effects_chain.hpp"
#include "tests/equalizer/signals.hpp"  // the signals and chain set-up the tests use

namespace {

void run_second(benchmark::State& state, quillon::EffectsChain& chain, std::size_t rate) {
  const std::vector<float> input = quillon::test::noise(rate, 0.5f);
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
  quillon::EffectsChain chain = quillon::test::every_stage_on(48000.0f);
  run_second(state, chain, 48000);
}
BENCHMARK(BM_EveryStage48k)->Unit(benchmark::kMillisecond);

void BM_DefaultStages24k(benchmark::State& state) {
  quillon::EffectsChain chain(24000.0f);
  run_second(state, chain, 24000);
}
BENCHMARK(BM_DefaultStages24k)->Unit(benchmark::kMillisecond);

}  // namespace
