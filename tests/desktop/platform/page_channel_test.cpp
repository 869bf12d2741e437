/*
 * Drives a PageChannel from the thread that iterates the default GLib main context and checks
 * where, when and in what order its work is delivered. Events enter through emit and closures
 * through post; both share one line, which waits until attach supplies a sink. Delivery needs the
 * context to be iterated, so the tests run the loop by hand. After detach nothing more is
 * delivered, even work queued while a sink was attached.
 */
#include "desktop/native/platform/page_channel.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace quillon {
namespace {

// Iterates the default main context (the "GTK thread" here) until `done` or a generous bound.
template <class Pred>
void pump_until(Pred done) {
  // FALSE makes each iteration non-blocking, so the bound counts polls and not time. When it runs
  // out the function just returns, and the caller's own assertion reports what is missing.
  for (int i = 0; i < 100000 && !done(); ++i) g_main_context_iteration(nullptr, FALSE);
}

TEST(PageChannel, EventsFromManyThreadsArriveInPerThreadOrderOnTheLoopThread) {
  PageChannel channel;
  std::vector<std::string> seen;
  const auto loop_thread = std::this_thread::get_id();
  bool wrong_thread = false;
  channel.attach([&](const std::string& event, const std::string& payload) {
    // The sink writes wrong_thread and seen without a lock, which relies on its running on the
    // thread that pumps the loop.
    wrong_thread |= std::this_thread::get_id() != loop_thread;
    seen.push_back(event + "=" + payload);
  });

  constexpr int kThreads = 4;
  constexpr int kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&channel, t] {
      for (int i = 0; i < kEach; ++i) channel.emit("e" + std::to_string(t), std::to_string(i));
    });
  }
  for (auto& th : threads) th.join();
  pump_until([&] { return seen.size() == kThreads * kEach; });

  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kEach));
  EXPECT_FALSE(wrong_thread);
  std::vector<int> next(kThreads, 0);
  for (const auto& s : seen) {
    // An entry looks like "e2=17": index 1 is the thread digit and substr(3) the payload, so
    // kThreads must not exceed ten. Counting per thread leaves the order between threads open.
    const int t = s[1] - '0';
    EXPECT_EQ(s.substr(3), std::to_string(next[t]++)) << s;
  }
  channel.detach();
}

TEST(PageChannel, QueuesUntilAttachedAndKeepsRepliesInLineWithEvents) {
  PageChannel channel;
  std::vector<std::string> order;
  channel.emit("engine-state", "\"Connecting\"");
  channel.post([&] { order.push_back("reply"); });
  channel.emit("engine-state", "\"Streaming\"");
  channel.emit("bad", "{not json");  // dropped, never delivered
  for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_TRUE(order.empty());

  channel.attach([&](const std::string& event, const std::string& payload) { order.push_back(event + " " + payload); });
  pump_until([&] { return order.size() == 3; });
  EXPECT_EQ(order, (std::vector<std::string>{"engine-state \"Connecting\"", "reply", "engine-state \"Streaming\""}));
  channel.detach();
}

TEST(PageChannel, DetachedChannelDropsEverything) {
  PageChannel channel;
  int delivered = 0;
  channel.attach([&](const std::string&, const std::string&) { ++delivered; });
  channel.emit("a", "1");
  // Event "a" is still pending here, because the loop has not been iterated since it was emitted.
  channel.detach();
  channel.emit("b", "2");
  channel.post([&] { ++delivered; });
  for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(delivered, 0);
}

}  // namespace
}  // namespace quillon
