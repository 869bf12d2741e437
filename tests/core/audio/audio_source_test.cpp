#include "core/audio/audio_source.hpp"
#include "tests/support/scripted_audio_source.hpp"

// GCC 12 at -O2 flags Asio's inlined executor comparison as a potential null dereference.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#pragma GCC diagnostic pop
#include <gtest/gtest.h>

#include <vector>

namespace quillon {
namespace {

namespace asio = boost::asio;

// Runs `body` on a fresh single-threaded io_context, as the engine thread does, and returns how
// many handlers the context ran: a coroutine that never suspends needs only the spawn itself.
template <class F>
std::size_t run_on_context(F body) {
  asio::io_context io;
  bool finished = false;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> {
        co_await body();
        finished = true;
      },
      asio::detached);
  const std::size_t handlers = io.run();
  EXPECT_TRUE(finished);
  return handlers;
}

TEST(NullAudioSource, EveryPullCompletesAtOnceWithAnEmptyChunk) {
  NullAudioSource source;
  EXPECT_EQ(source.sample_rate(), 16000u);
  EXPECT_EQ(source.channels(), 1u);
  int empty = 0;
  const std::size_t handlers = run_on_context([&]() -> asio::awaitable<void> {
    AudioSource& pulled = source;  // used through the interface, as consumers do
    for (int i = 0; i < 1000; ++i) {
      AudioSource::Chunk chunk = co_await pulled.next_chunk();
      if (chunk.is_empty() && !chunk.is_end() && chunk.pcm().empty()) ++empty;
    }
  });
  EXPECT_EQ(empty, 1000);
  EXPECT_LE(handlers, 2u) << "pulls were suspended instead of completing at once";
}

TEST(AudioSourceChunk, OutcomesAreDistinct) {
  const auto data = AudioSource::Chunk::data({0x01, 0x00, 0xff, 0x7f});
  EXPECT_FALSE(data.is_end());
  EXPECT_FALSE(data.is_empty());
  EXPECT_EQ(data.pcm().size(), 4u);
  EXPECT_TRUE(AudioSource::Chunk::empty().is_empty());
  EXPECT_FALSE(AudioSource::Chunk::empty().is_end());
  EXPECT_TRUE(AudioSource::Chunk::end().is_end());
  EXPECT_FALSE(AudioSource::Chunk::end().is_empty());
}

TEST(ScriptedAudioSource, DeliversItsScriptThenTheEndAndEndsOnItsStopFlag) {
  using Chunk = AudioSource::Chunk;
  ScriptedAudioSource source({Chunk::empty(), Chunk::data({1, 2}), Chunk::empty(), Chunk::data({3, 4})});
  std::vector<std::uint8_t> received;
  run_on_context([&]() -> asio::awaitable<void> {
    for (;;) {
      Chunk chunk = co_await source.next_chunk();
      if (chunk.is_end()) break;
      for (auto b : chunk.pcm()) received.push_back(b);
    }
  });
  EXPECT_EQ(received, (std::vector<std::uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(source.pulls(), 5u);

  ScriptedAudioSource stopped({Chunk::data({1, 2})});
  stopped.stop_flag()->store(true);
  bool ended = false;
  run_on_context([&]() -> asio::awaitable<void> { ended = (co_await stopped.next_chunk()).is_end(); });
  EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace quillon
