// Producer and consumer on two threads, as the play path and the output thread use them. Run
// under ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "core/audio/ring/sample_ring.hpp"
#include "core/audio/ring/streaming_source.hpp"

namespace quillon {
namespace {

constexpr std::size_t kTotal = 200000;

// Pushes 1, 2, 3 ... kTotal in uneven chunks into a ring much smaller than the total, so the
// positions wrap and the overflow queue fills and drains. Ends with empty pushes until the
// overflow queue has moved into the ring.
void produce(SampleProducer& producer, std::size_t total) {
  std::uint32_t seed = 7;
  std::size_t next = 1;
  std::vector<float> chunk;
  while (next <= total) {
    seed = seed * 1664525u + 1013904223u;
    const std::size_t n = std::min<std::size_t>(1 + (seed >> 16) % 700, total - next + 1);
    chunk.clear();
    for (std::size_t i = 0; i < n; ++i) chunk.push_back(static_cast<float>(next++));
    producer.push(chunk);
    if ((seed & 7) == 0) std::this_thread::yield();
  }
}

TEST(SampleRingStress, TwoThreadsKeepEveryValueInOrder) {
  auto ends = SampleRing::create(1024);
  std::atomic<bool> consumer_done{false};
  std::thread writer([&] {
    produce(ends.producer, kTotal);
    while (!consumer_done.load()) {
      ends.producer.push({});  // move whatever still waits in the overflow queue
      std::this_thread::yield();
    }
  });
  std::size_t expected = 1;
  float v = 0.0f;
  while (expected <= kTotal) {
    if (!ends.consumer.pop(v)) continue;
    ASSERT_EQ(v, static_cast<float>(expected)) << "after " << expected - 1 << " values";
    ++expected;
  }
  consumer_done.store(true);
  writer.join();
}

TEST(SampleRingStress, SourceEndsOnlyAfterTheLastQueuedSample) {
  // Room for everything, so the flag raised right after the last push finds it all in the ring
  // (what waits in the overflow queue is the player's to move in before it raises the flag).
  // The writer may be descheduled anywhere, between the last push and the flag too: the source
  // then holds and fades the last value while it waits, so what it returned last says nothing.
  // What must hold is that it ended with the ring empty, having reached the last value.
  constexpr std::size_t kTail = 24000;
  auto ends = SampleRing::create(kTotal + kTail + 1);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  StreamingSource source(std::move(ends.consumer), finished, 24000, 1);
  std::thread writer([&] {
    produce(ends.producer, kTotal);
    ends.producer.push(std::vector<float>(kTail, static_cast<float>(kTotal)));  // ends any cross-fade
    finished->store(true);
  });
  float highest = 0.0f;
  std::size_t pulls = 0;
  while (auto v = source.next_sample()) {
    highest = std::max(highest, *v);
    ++pulls;
  }
  writer.join();
  EXPECT_EQ(ends.producer.occupancy(), 0u) << "the source ended with samples still queued";
  EXPECT_NEAR(highest, static_cast<float>(kTotal), 0.5f);  // a cross-fade may round by an ulp
  EXPECT_GE(pulls, kTotal + kTail);
}

}  // namespace
}  // namespace quillon
