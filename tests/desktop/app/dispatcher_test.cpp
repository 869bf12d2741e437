/*
 * Drives a dispatcher the way a shell would: a message with a name, arguments and a reply callback
 * goes in, and the outcome comes back through the callback, possibly on another thread. Replies
 * makes such messages and records what each call received, so a test can wait for a total and then
 * look at single calls. Bodies are registered first, because the registry is moved into the
 * dispatcher. Destroying the dispatcher is part of what is tested: it ends the threads and settles
 * calls that are still open.
 */
#include "desktop/native/app/dispatcher.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quillon {
namespace {

using boost::asio::awaitable;
using nlohmann::json;
using namespace std::chrono_literals;

// Only a guard against hanging: no test waits this long when it passes.
constexpr auto kGuard = 20s;

// Collects replies by call id, counting them so that a second reply to one call shows.
class Replies {
 public:
  // The callback keeps a pointer to this object, so Replies must outlive a dispatcher that has
  // taken its messages. Tests whose calls are taken therefore declare Replies first, which
  // destroys it last.
  CommandMessage call(int id, std::string name, json args = json::object()) {
    return CommandMessage{std::move(name), std::move(args), [this, id](CommandOutcome outcome) {
                            std::lock_guard lock(mutex_);
                            outcomes_[id].push_back(std::move(outcome));
                            ++total_;
                            changed_.notify_all();
                          }};
  }

  // Waits until `count` replies in all have arrived.
  bool wait_total(int count) {
    std::unique_lock lock(mutex_);
    // Counts replies over all ids and gives up with false after kGuard. The test is for at least
    // count, so a surplus reply does not make the wait hang; the size checks per id find it later.
    return changed_.wait_for(lock, kGuard, [&] { return total_ >= count; });
  }

  // Returns a copy, so the caller can read it without the lock. An id with no reply yet gives an
  // empty vector, because the map lookup creates the entry.
  std::vector<CommandOutcome> of(int id) {
    std::lock_guard lock(mutex_);
    return outcomes_[id];
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<int, std::vector<CommandOutcome>> outcomes_;
  int total_ = 0;
};

// Gives the handler a named message to work on, so that the result of Replies::call can be passed
// straight in. The first test calls invoke_handler itself because it looks at the message
// afterwards.
bool invoke(Dispatcher& dispatcher, CommandMessage message) {
  return dispatcher.invoke_handler(message);
}

TEST(Dispatcher, UnknownOrUnregisteredNamesAreNotTakenAndKeepTheirMessage) {
  CommandRegistry registry;
  ASSERT_TRUE(registry.add("set_volume", [](float) {}).ok());
  Dispatcher dispatcher(std::move(registry));
  Replies replies;

  for (const char* name : {"Set_volume", "set_volume ", "get_history", "nope"}) {
    CommandMessage message = replies.call(0, name, json{{"volume", 1}});
    EXPECT_FALSE(dispatcher.invoke_handler(message)) << name;
    EXPECT_EQ(message.name, name);  // untouched: the shell still owns the reply
    EXPECT_EQ(message.args, (json{{"volume", 1}}));
    ASSERT_TRUE(message.reply);
  }
  // All four messages used id 0, so one look covers them: a refused call must not be answered by
  // the dispatcher.
  EXPECT_TRUE(replies.of(0).empty());
}

TEST(Dispatcher, SynchronousCommandsRunInArrivalOrderOnOneThreadThatIsNotTheCallers) {
  std::mutex mutex;
  // The bodies write here by reference from the dispatcher's thread, so both variables are
  // declared outside the block that holds the dispatcher.
  std::vector<std::pair<std::string, std::thread::id>> ran;
  CommandRegistry registry;
  ASSERT_TRUE(registry.add("diag_log", [&](const std::string& msg) {
    std::lock_guard lock(mutex);
    ran.emplace_back(msg, std::this_thread::get_id());
  }).ok());
  ASSERT_TRUE(registry.add("set_save_path", [&](const std::string& path) {
    std::lock_guard lock(mutex);
    ran.emplace_back(path, std::this_thread::get_id());
  }).ok());

  constexpr int kCalls = 200;
  Replies replies;
  {
    Dispatcher dispatcher(std::move(registry), DispatcherOptions{4});
    for (int i = 0; i < kCalls; ++i) {
      // Two commands interleaved: order holds across commands, not only per command.
      const bool log = i % 2 == 0;
      ASSERT_TRUE(invoke(dispatcher, replies.call(i, log ? "diag_log" : "set_save_path",
                                                  json{{log ? "msg" : "path", std::to_string(i)}})));
    }
    // Waiting before the block ends matters, since shutdown may cancel calls that have not
    // finished. After this every body has run, and ran can be read without the lock.
    ASSERT_TRUE(replies.wait_total(kCalls));
  }

  ASSERT_EQ(ran.size(), static_cast<std::size_t>(kCalls));
  // Call i carried its own number as text, so position i must hold that number: 0 came through
  // diag_log, 1 through set_save_path, 2 through diag_log again. One thread id for all of them
  // shows that the two commands share a thread.
  for (int i = 0; i < kCalls; ++i) {
    EXPECT_EQ(ran[i].first, std::to_string(i));
    EXPECT_EQ(ran[i].second, ran[0].second);
    ASSERT_EQ(replies.of(i).size(), 1u);
    EXPECT_EQ(replies.of(i)[0].json, "null");
  }
  EXPECT_NE(ran[0].second, std::this_thread::get_id());
}

TEST(Dispatcher, AsynchronousCommandsRunConcurrentlyAndDoNotHoldUpSynchronousOnes) {
  // Two asynchronous calls that each wait until both are running: they finish only when they
  // run at the same time. Meanwhile a synchronous call must be answered.
  auto both_running = std::make_shared<std::promise<void>>();
  auto release = std::make_shared<std::promise<void>>();
  // Both login bodies wait on the same release. A shared_future can be copied and waited on by
  // each of them, which a plain future does not allow.
  std::shared_future<void> release_future = release->get_future().share();
  std::atomic<int> running{0};

  CommandRegistry registry;
  // The captures live in the lambda object and not in the coroutine frame, so the registered body
  // has to stay alive for as long as a call it started is running.
  ASSERT_TRUE(registry.add("desktop_email_login",
                           [&, both_running, release_future](std::string email,
                                                             std::string) -> awaitable<std::string> {
                             // The atomic increment gives the value 2 to one call only, so the
                             // promise is set once; setting it a second time would throw.
                             if (++running == 2) both_running->set_value();
                             // Blocks this pool thread on purpose: the other call needs its own.
                             release_future.wait_for(kGuard);
                             co_return email;
                           })
                  .ok());
  ASSERT_TRUE(registry.add("get_engine_state", [] { return std::string("Idle"); }).ok());

  Replies replies;
  Dispatcher dispatcher(std::move(registry), DispatcherOptions{2});
  ASSERT_TRUE(invoke(dispatcher, replies.call(1, "desktop_email_login",
                                              json{{"email", "a@x"}, {"password", "p"}})));
  ASSERT_TRUE(invoke(dispatcher, replies.call(2, "desktop_email_login",
                                              json{{"email", "b@x"}, {"password", "p"}})));
  ASSERT_EQ(both_running->get_future().wait_for(kGuard), std::future_status::ready);

  ASSERT_TRUE(invoke(dispatcher, replies.call(3, "get_engine_state")));
  // The first reply to arrive must be that of call 3, because both logins are still held by
  // release. That is why call 1 is expected to have none yet.
  ASSERT_TRUE(replies.wait_total(1));
  ASSERT_EQ(replies.of(3).size(), 1u);
  EXPECT_EQ(replies.of(3)[0].json, "\"Idle\"");
  EXPECT_TRUE(replies.of(1).empty());

  release->set_value();
  ASSERT_TRUE(replies.wait_total(3));
  EXPECT_EQ(replies.of(1).at(0).json, "\"a@x\"");
  EXPECT_EQ(replies.of(2).at(0).json, "\"b@x\"");
}

TEST(Dispatcher, EveryTakenCallIsRepliedExactlyOnceEvenWhenItsBodyFails) {
  CommandRegistry registry;
  // A body can fail in two ways with different wording: a returned failure is passed on as it is,
  // while an exception gets the command's name in front, as in "Command diag_log failed: boom".
  ASSERT_TRUE(registry.add("diag_log", [](const std::string& msg) -> Status {
    if (msg == "throw") throw std::runtime_error("boom");
    if (msg == "fail") return fail("Failed to log: disk full");
    return {};
  }).ok());
  ASSERT_TRUE(registry.add("desktop_email_login",
                           [](std::string email, std::string) -> awaitable<std::string> {
                             // Thrown inside a coroutine, this surfaces when the awaitable is
                             // awaited and not when the body is called, so it tests another path
                             // than the throw in diag_log.
                             if (email == "throw") throw std::runtime_error("async boom");
                             co_return email;
                           })
                  .ok());
  ASSERT_TRUE(registry
                  .add_reading_args("tts_play",
                                    [](const json& args) -> awaitable<Result<std::string>> {
                                      if (!args.contains("text")) co_return fail("no text");
                                      co_return std::string("ok");
                                    })
                  .ok());

  struct Case {
    int id;
    const char* name;
    json args;
    bool ok;
    // The whole JSON text, so a string reply includes its own quotes.
    std::string reply;
  };
  const std::vector<Case> cases = {
      {1, "diag_log", json{{"msg", "hi"}}, true, "null"},
      {2, "diag_log", json{{"msg", "throw"}}, false, "\"Command diag_log failed: boom\""},
      {3, "diag_log", json{{"msg", "fail"}}, false, "\"Failed to log: disk full\""},
      {4, "diag_log", json{{"msg", 1}}, false,
       "\"invalid args `msg` for command `diag_log`: invalid type: integer `1`, expected a "
       "string\""},
      {5, "desktop_email_login", json{{"email", "throw"}, {"password", "p"}}, false,
       "\"Command desktop_email_login failed: async boom\""},
      // The argument error of an asynchronous call arrives through its reply as well.
      {6, "desktop_email_login", json{{"email", "e"}}, false,
       "\"invalid args `password` for command `desktop_email_login`: command desktop_email_login "
       "missing required key password\""},
      {7, "desktop_email_login", json{{"email", "e"}, {"password", "p"}}, true, "\"e\""},
      {8, "tts_play", json{{"text", "t"}}, true, "\"ok\""},
      {9, "tts_play", json::object(), false, "\"no text\""},
  };

  Replies replies;
  {
    Dispatcher dispatcher(std::move(registry));
    // All calls are sent before any reply is awaited. Replies may arrive in any order and are
    // matched by id.
    for (const auto& c : cases) ASSERT_TRUE(invoke(dispatcher, replies.call(c.id, c.name, c.args)));
    ASSERT_TRUE(replies.wait_total(static_cast<int>(cases.size())));
  }  // joined: any late second reply would have arrived by now
  for (const auto& c : cases) {
    const auto outcomes = replies.of(c.id);
    ASSERT_EQ(outcomes.size(), 1u) << c.id;
    EXPECT_EQ(outcomes[0].ok, c.ok) << c.id;
    EXPECT_EQ(outcomes[0].json, c.reply) << c.id;
  }
}

TEST(Dispatcher, ShutdownRejectsAnAsynchronousCallThatHasNotFinished) {
  auto started = std::make_shared<std::promise<void>>();
  CommandRegistry registry;
  ASSERT_TRUE(registry.add("check_for_update", [started]() -> awaitable<void> {
    // The timer runs for a day, so within the test the wait can end only by cancellation.
    boost::asio::steady_timer never(co_await boost::asio::this_coro::executor, 24h);
    started->set_value();
    co_await never.async_wait(boost::asio::use_awaitable);
  }).ok());

  Replies replies;
  {
    Dispatcher dispatcher(std::move(registry));
    ASSERT_TRUE(invoke(dispatcher, replies.call(1, "check_for_update")));
    // Makes sure the body is already running when the block ends; otherwise the test could be
    // about a call that never began.
    ASSERT_EQ(started->get_future().wait_for(kGuard), std::future_status::ready);
  }
  // Read without waiting: the cancellation reply must have been delivered by the time the
  // dispatcher's destructor returns.
  const auto outcomes = replies.of(1);
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_FALSE(outcomes[0].ok);
  EXPECT_EQ(outcomes[0].json, "\"Command check_for_update was cancelled\"");
}

}  // namespace
}  // namespace quillon
