// The real-time contract: processing allocates nothing and runs with denormals flushed.
#include <gtest/gtest.h>

#include <vector>

#include "equalizer/effects_chain.hpp"
#include "equalizer/flush_denormals.hpp"
#include "tests/equalizer/signals.hpp"
#include "tests/support/allocation_counter.hpp"

namespace quillon {
namespace {

TEST(EffectsChainRealtime, ProcessAndSettersAllocateNothing) {
  // Built before the counter starts, because the chain, the noise and the gains all allocate their
  // own storage.
  EffectsChain chain = test::every_stage_on(48000.0f);
  auto x = test::noise(48000, 0.5f);
  const std::vector<float> gains(10, 6.0f);

  test::AllocationCounter counter;
  test::run(chain, x);
  chain.eq_set_all_gains(gains);
  chain.compressor_set_attack(3.0f);
  chain.limiter_set_release(20.0f);
  // A second run after the setters also catches an allocation that a setter would only cause in
  // the next block.
  test::run(chain, x);
  chain.reset();
  EXPECT_EQ(counter.count(), 0u);
}

TEST(AllocationCounter, SeesAllocationsOnItsThread) {
  test::AllocationCounter counter;
  auto* p = new std::vector<float>(100);
  delete p;
  // One for the vector object, one for its 100 floats; the delete adds nothing.
  EXPECT_EQ(counter.count(), 2u);
}

float product(float a, float b) {
  // Volatile operands force the multiplication to happen at run time, under the floating-point
  // mode in force at the call, instead of being folded to a constant.
  volatile float x = a;
  volatile float y = b;
  return x * y;
}

TEST(ScopedFlushDenormals, FlushesWhileHeldAndRestoresAfter) {
  const float tiny = product(1e-30f, 1e-10f);  // 1e-40 is below the smallest normal float
  EXPECT_GT(tiny, 0.0f);
  {
    ScopedFlushDenormals flush;
    EXPECT_EQ(product(1e-30f, 1e-10f), 0.0f);
    {
      // When the inner guard ends, flushing must still be on, since the outer one is alive.
      ScopedFlushDenormals nested;
    }
    EXPECT_EQ(product(1e-30f, 1e-10f), 0.0f);
  }
  EXPECT_EQ(product(1e-30f, 1e-10f), tiny);
}

}  // namespace
}  // namespace quillon
