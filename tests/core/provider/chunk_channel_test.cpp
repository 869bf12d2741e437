// The bounded chunk channel between the capture pump's thread and the speech-to-text sender.
#include "core/provider/soniox/chunk_channel.hpp"

#include "tests/support/eventually.hpp"
#include "tests/support/run_coro.hpp"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace quillon::soniox {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test::eventually;

AudioBytes chunk_of(std::size_t n) {
  return {static_cast<std::uint8_t>(n & 0xFF), static_cast<std::uint8_t>(n >> 8)};
}

// Reads everything until the end, on a coroutine as the sender does.
std::vector<AudioBytes> drain(ChunkReceiver& receiver) {
  asio::io_context io;
  return test::run_coro(io, [&]() -> asio::awaitable<std::vector<AudioBytes>> {
    std::vector<AudioBytes> got;
    while (auto chunk = co_await receiver.receive()) got.push_back(std::move(*chunk));
    co_return got;
  }());
}

TEST(ChunkChannel, AFullChannelBlocksTheProducerAndLosesNothing) {
  auto [sender, receiver] = make_chunk_channel(kSttChannelSlots);
  std::atomic<std::size_t> sent{0};
  std::thread producer([&sender = sender, &sent] {
    for (std::size_t i = 0; i < 100; ++i) {
      // Empty chunks take a slot like any other.
      ASSERT_TRUE(sender.send(i % 10 == 0 ? AudioBytes{} : chunk_of(i)));
      ++sent;
    }
    ChunkSender closing = std::move(sender);  // released: the channel ends after the queue
  });
  ASSERT_TRUE(eventually([&] { return receiver.queued() == 64; }));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(sent.load(), 64u);  // the 65th send waits for a free slot
  EXPECT_EQ(receiver.queued(), 64u);

  const std::vector<AudioBytes> got = drain(receiver);
  producer.join();
  ASSERT_EQ(got.size(), 100u);
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i], i % 10 == 0 ? AudioBytes{} : chunk_of(i)) << i;
  }
}

TEST(ChunkChannel, AReleasedReceiverFailsABlockedSend) {
  auto [sender, receiver] = make_chunk_channel(2);
  ASSERT_TRUE(sender.send(chunk_of(1)));
  ASSERT_TRUE(sender.send(chunk_of(2)));
  std::atomic<int> result{-1};
  std::thread producer([&sender = sender, &result] { result = sender.send(chunk_of(3)) ? 1 : 0; });
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(result.load(), -1);
  { ChunkReceiver gone = std::move(receiver); }
  producer.join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_FALSE(sender.send(chunk_of(4)));
}

// The receiver stalls with every slot taken: the producer's stop flag still ends its wait, and
// the chunk is dropped; a free slot takes a chunk whatever the flag says.
TEST(ChunkChannel, TheStopFlagEndsASendBlockedByAStalledReceiver) {
  auto [sender, receiver] = make_chunk_channel(2);
  std::atomic<bool> stop{false};
  ASSERT_TRUE(sender.send(chunk_of(1), stop));
  ASSERT_TRUE(sender.send(chunk_of(2), stop));
  std::atomic<int> result{-1};
  std::thread producer([&sender = sender, &stop, &result] { result = sender.send(chunk_of(3), stop) ? 1 : 0; });
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(result.load(), -1) << "waits for a slot";
  stop.store(true);
  producer.join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_EQ(receiver.queued(), 2u);

  asio::io_context io;
  const auto first = test::run_coro(io, receiver.receive());
  EXPECT_EQ(first, chunk_of(1));
  EXPECT_TRUE(sender.send(chunk_of(4), stop));
  EXPECT_EQ(receiver.queued(), 2u);
}

TEST(ChunkChannel, AWaitingReceiverWakesForAChunkFromAnotherThreadAndForTheEnd) {
  auto [sender, receiver] = make_chunk_channel(4);
  std::thread producer([&sender = sender] {
    std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(sender.send(chunk_of(7)));
    std::this_thread::sleep_for(20ms);
    ChunkSender closing = std::move(sender);
  });
  const std::vector<AudioBytes> got = drain(receiver);
  producer.join();
  EXPECT_EQ(got, std::vector<AudioBytes>{chunk_of(7)});
}

}  // namespace
}  // namespace quillon::soniox
