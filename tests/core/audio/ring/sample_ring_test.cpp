#include "core/audio/ring/sample_ring.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <numeric>
#include <vector>

namespace quillon {
namespace {

std::vector<float> counting(std::size_t from, std::size_t count) {
  std::vector<float> out(count);
  std::iota(out.begin(), out.end(), static_cast<float>(from));
  return out;
}

std::vector<float> drain(SampleConsumer& consumer) {
  std::vector<float> out;
  float v = 0.0f;
  while (consumer.pop(v)) out.push_back(v);
  return out;
}

TEST(SampleRing, FullIsToldApartFromEmpty) {
  auto [producer, consumer] = SampleRing::create(8);
  EXPECT_EQ(producer.occupancy(), 0u);
  EXPECT_FALSE(consumer.has_data());
  producer.push(counting(0, 8));
  EXPECT_EQ(producer.occupancy(), 8u);
  EXPECT_EQ(drain(consumer), counting(0, 8));
  EXPECT_EQ(producer.occupancy(), 0u);
}

TEST(SampleRing, MoreThanTenSecondsQueuedKeepsItsOrder) {
  constexpr std::size_t kCapacity = 24000 * 10;  // the player's ring at 24 kHz
  auto [producer, consumer] = SampleRing::create(kCapacity);
  producer.push(counting(0, kCapacity + 1000));
  EXPECT_EQ(producer.occupancy(), kCapacity);  // the rest waits in the overflow queue
  producer.push(counting(kCapacity + 1000, 500));  // ring still full: behind the overflow

  std::vector<float> got;
  float v = 0.0f;
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(consumer.pop(v));
    got.push_back(v);
  }
  producer.push({});  // a later push moves waiting samples in first
  EXPECT_EQ(producer.occupancy(), kCapacity);
  auto rest = drain(consumer);
  got.insert(got.end(), rest.begin(), rest.end());
  producer.push(counting(kCapacity + 1500, 10));
  rest = drain(consumer);
  got.insert(got.end(), rest.begin(), rest.end());
  producer.push({});
  rest = drain(consumer);
  got.insert(got.end(), rest.begin(), rest.end());

  EXPECT_EQ(got, counting(0, kCapacity + 1510));
}

TEST(SampleRing, MatchesAQueueAcrossWrapAround) {
  // Small ring, uneven pushes and reads, positions wrapping many times: compared with a plain
  // queue, nothing is lost, duplicated or reordered, and occupancy never exceeds the capacity.
  constexpr std::size_t kCapacity = 5;
  auto [producer, consumer] = SampleRing::create(kCapacity);
  std::deque<float> model;
  std::size_t next = 0;
  std::uint32_t seed = 1;
  for (int round = 0; round < 2000; ++round) {
    seed = seed * 1664525u + 1013904223u;
    const std::size_t push_n = (seed >> 10) % 8;
    const std::size_t pop_n = (seed >> 20) % 8;
    const auto chunk = counting(next, push_n);
    next += push_n;
    producer.push(chunk);
    model.insert(model.end(), chunk.begin(), chunk.end());
    const std::size_t in_ring = producer.occupancy();
    ASSERT_LE(in_ring, kCapacity);
    ASSERT_EQ(in_ring, std::min(model.size(), kCapacity));
    for (std::size_t i = 0; i < pop_n; ++i) {
      float v = -1.0f;
      const bool got = consumer.pop(v);
      // Samples waiting in the overflow queue reach the ring only with the next push.
      if (i < in_ring) {
        ASSERT_TRUE(got);
        ASSERT_EQ(v, model.front());
        model.pop_front();
      } else {
        ASSERT_FALSE(got);
      }
    }
  }
}

}  // namespace
}  // namespace quillon
