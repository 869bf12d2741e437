#include "core/engine/session_commands.hpp"
#include "core/engine/session_manager.hpp"
#include "core/util/log.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace quillon {
namespace {

using namespace std::chrono_literals;

// Runs `body` on its own thread and aborts the whole run with a message when it does not finish
// in time, so a deadlock fails loudly instead of hanging the suite.
template <class F>
void within_deadline(const char* what, F&& body) {
  auto done = std::async(std::launch::async, std::forward<F>(body));
  if (done.wait_for(30s) == std::future_status::timeout) {
    std::fprintf(stderr, "watchdog: '%s' did not finish within 30 s (deadlock?)\n", what);
    std::fflush(stderr);
    std::abort();
  }
  done.get();
}

// A clock that only moves when told.
class ManualClock {
 public:
  MonotonicClock clock() const {
    return [ns = ns_] { return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns->load())); };
  }
  void advance(std::chrono::nanoseconds d) { ns_->fetch_add(d.count()); }

 private:
  std::shared_ptr<std::atomic<std::int64_t>> ns_ =
      std::make_shared<std::atomic<std::int64_t>>(std::chrono::nanoseconds(1000s).count());
};

class Gate {
 public:
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return open_; });
  }
  bool is_open() {
    std::lock_guard lock(mutex_);
    return open_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

void wait_until(const std::function<bool()>& condition) {
  while (!condition()) std::this_thread::sleep_for(1ms);
}

// A stand-in for the engine thread: holds its session's guard for its whole life (as the real
// one does), runs until the stop flag is raised or `end` opens, then ends.
struct FakeEngine {
  Gate end;
  std::atomic<bool> holds_guard{false};
  std::atomic<bool> saw_stop_flag{false};
  std::atomic<bool> exited{false};
  std::atomic<int> phase_after_guard{-1};

  std::thread launch(SessionManager& manager) {
    return start_engine_thread([this, &manager] {
      {
        SessionGuard guard = manager.guard();
        holds_guard = true;
        auto stop = manager.provider_stop();
        while (!stop->load() && !end.is_open()) std::this_thread::sleep_for(1ms);
        saw_stop_flag = stop->load();
      }
      phase_after_guard = static_cast<int>(manager.phase());
      exited = true;
    });
  }
};

TEST(SessionManager, ConcurrentStartsAdmitExactlyOne) {
  within_deadline("concurrent starts", [] {
    SessionManager manager;
    constexpr int kThreads = 8;
    for (std::uint64_t round = 0; round < 20; ++round) {
      std::latch ready(kThreads);
      std::atomic<int> admitted{0};
      std::atomic<std::uint64_t> admitted_id{0};
      std::vector<std::thread> starters;
      for (int i = 0; i < kThreads; ++i) {
        starters.emplace_back([&] {
          ready.arrive_and_wait();
          if (auto id = manager.start()) {
            ++admitted;
            admitted_id = *id;
          }
        });
      }
      for (auto& t : starters) t.join();
      ASSERT_EQ(admitted.load(), 1) << "round " << round;
      EXPECT_EQ(admitted_id.load(), 2 * round + 1);  // each round: one start, one stop
      EXPECT_EQ(manager.phase(), SessionPhase::Starting);
      EXPECT_EQ(manager.stop(), 2 * round + 2);
    }
  });
}

TEST(SessionManager, RefusedStartChangesNothing) {
  ManualClock clock;
  SessionManager manager(clock.clock());
  ASSERT_EQ(manager.start(), std::optional<std::uint64_t>(1));
  manager.mark_user_stopped();  // only to see that a refusal does not lower it
  clock.advance(5s);
  EXPECT_EQ(manager.start(), std::nullopt);
  EXPECT_EQ(manager.session_counter()->load(), 1u);
  EXPECT_TRUE(manager.was_user_stopped());
  EXPECT_EQ(manager.elapsed_secs(), 5u);
  EXPECT_EQ(manager.phase(), SessionPhase::Starting);
  manager.mark_streaming();
  EXPECT_EQ(manager.start(), std::nullopt);
  EXPECT_TRUE(manager.is_running());
}

TEST(SessionManager, StartWaitsForThePreviousEngineThreadWhileItTakesThePhaseLock) {
  within_deadline("start after a finishing thread", [] {
    SessionManager manager;
    ASSERT_EQ(manager.start(), std::optional<std::uint64_t>(1));
    Gate finish_session, idle_reached, let_exit;
    std::atomic<bool> exited{false};
    manager.set_thread(start_engine_thread([&] {
      {
        SessionGuard guard = manager.guard();
        finish_session.wait();
        manager.ensure_idle();  // the session has ended: the phase is Idle, the thread lives on
        idle_reached.open();
        let_exit.wait();
      }  // releasing the guard takes the phase lock while the next start waits for this thread
      exited = true;
    }));
    finish_session.open();
    idle_reached.wait();
    EXPECT_FALSE(manager.is_running());

    auto second = std::async(std::launch::async, [&] {
      auto id = manager.start();
      return std::make_pair(id, manager.phase());
    });
    // A start that does not wait is admitted at once; a correct one waits for let_exit.
    EXPECT_EQ(second.wait_for(50ms), std::future_status::timeout)
        << "start was admitted before the previous engine thread ended";
    let_exit.open();
    auto [id, phase] = second.get();
    EXPECT_EQ(id, std::optional<std::uint64_t>(2));
    EXPECT_EQ(phase, SessionPhase::Starting);
    EXPECT_TRUE(exited);
  });
}

TEST(SessionManager, StopReturnsNextIdAfterWaitingOrTheUnchangedCounterWhenIdle) {
  within_deadline("stop", [] {
    SessionManager manager;
    EXPECT_EQ(manager.stop(), 0u);  // idle: nothing changes
    EXPECT_FALSE(manager.provider_stop()->load());

    const auto id = manager.start();
    ASSERT_EQ(id, std::optional<std::uint64_t>(1));
    FakeEngine engine;
    manager.set_thread(engine.launch(manager));
    manager.mark_streaming();
    wait_until([&] { return engine.holds_guard.load(); });

    EXPECT_EQ(manager.stop(), *id + 1);
    EXPECT_TRUE(engine.exited) << "stop returned before the engine thread ended";
    EXPECT_TRUE(engine.saw_stop_flag);
    // The stopped session's guard was released during the stop and left the phase alone.
    EXPECT_EQ(engine.phase_after_guard.load(), static_cast<int>(SessionPhase::Stopping));
    EXPECT_EQ(manager.phase(), SessionPhase::Idle);

    EXPECT_EQ(manager.stop(), 2u);  // idle again: unchanged
    manager.request_stop();
    EXPECT_EQ(manager.session_counter()->load(), 2u);

    // The next start lowers the stop flag again.
    EXPECT_EQ(manager.start(), std::optional<std::uint64_t>(3));
    EXPECT_FALSE(manager.provider_stop()->load());
  });
}

TEST(SessionManager, GuardOfASessionThatEndsByItselfReturnsToIdle) {
  within_deadline("session ends by itself", [] {
    SessionManager manager;
    ASSERT_TRUE(manager.start());
    FakeEngine engine;
    manager.set_thread(engine.launch(manager));
    manager.mark_streaming();
    engine.end.open();
    wait_until([&] { return engine.exited.load(); });
    EXPECT_EQ(engine.phase_after_guard.load(), static_cast<int>(SessionPhase::Idle));
    EXPECT_FALSE(manager.was_user_stopped());
    EXPECT_EQ(manager.start(), std::optional<std::uint64_t>(2));  // joins the ended thread
  });
}

TEST(SessionManager, RequestStopWhileStoppingSetsIdleAtOnce) {
  within_deadline("request_stop while stopping", [] {
    SessionManager manager;
    ASSERT_TRUE(manager.start());
    Gate let_exit;
    manager.set_thread(start_engine_thread([&] { let_exit.wait(); }));  // ignores the stop flag

    auto stopping = std::async(std::launch::async, [&] { return manager.stop(); });
    wait_until([&] { return manager.phase() == SessionPhase::Stopping; });
    manager.request_stop();
    EXPECT_EQ(manager.phase(), SessionPhase::Idle);
    EXPECT_EQ(manager.session_counter()->load(), 3u);
    EXPECT_EQ(stopping.wait_for(10ms), std::future_status::timeout);  // still waiting
    let_exit.open();
    EXPECT_EQ(stopping.get(), 2u);
    EXPECT_EQ(manager.phase(), SessionPhase::Idle);
  });
}

TEST(SessionManager, ThreadEndedByAnExceptionIsWaitedForLikeAnyOther) {
  within_deadline("throwing engine thread", [] {
    log::Capture capture;
    SessionManager manager;
    ASSERT_TRUE(manager.start());
    manager.set_thread(start_engine_thread([&] {
      SessionGuard guard = manager.guard();
      throw std::runtime_error("boom");
    }));
    wait_until([&] { return !manager.is_running(); });  // the guard was released while unwinding
    EXPECT_EQ(manager.start(), std::optional<std::uint64_t>(2));
    EXPECT_TRUE(capture.contains("boom"));
  });
}

TEST(SessionManager, SetThreadReleasesAStillStoredThreadUnobserved) {
  within_deadline("set_thread", [] {
    SessionManager manager;
    ASSERT_TRUE(manager.start());
    auto release_first = std::make_shared<Gate>();
    auto first_done = std::make_shared<Gate>();
    manager.set_thread(std::thread([release_first, first_done] {
      release_first->wait();
      first_done->open();
    }));
    manager.set_thread(std::thread([] {}));  // must not wait for the first
    EXPECT_EQ(manager.stop(), 2u);           // waits only for the second
    release_first->open();
    first_done->wait();
  });
}

TEST(SessionManager, ManagerReleasedLastByItsOwnEngineThreadEndsWithoutWaitingForItself) {
  within_deadline("last reference on the engine thread", [] {
    auto manager = std::make_shared<SessionManager>();
    ASSERT_TRUE(manager->start());
    auto go = std::make_shared<Gate>();
    auto ended = std::make_shared<Gate>();
    // Drops the manager, then reports that it is gone.
    struct LastHolder {
      std::shared_ptr<SessionManager> manager;
      std::shared_ptr<Gate> ended;
      ~LastHolder() {
        manager.reset();
        ended->open();
      }
    };
    // The body holds a reference until the thread's own clean-up, as the engine's does.
    auto holder = std::make_shared<LastHolder>(manager, ended);
    manager->set_thread(start_engine_thread([holder = std::move(holder), go] { go->wait(); }));
    manager.reset();
    go->open();
    ended->wait();  // without the fix the process ends here ("Resource deadlock avoided")
  });
}

TEST(SessionManager, SessionTimeTextsAndElapsedSeconds) {
  struct Case {
    std::chrono::milliseconds elapsed;
    std::string text;
    std::uint64_t seconds;
  };
  const std::vector<Case> cases = {
      {0ms, "00:00", 0},
      {59'900ms, "00:59", 59},
      {3'599'000ms, "59:59", 3599},
      {3'600'000ms, "01:00:00", 3600},
      {3'661'999ms, "01:01:01", 3661},
      {360'000'000ms, "100:00:00", 360000},
  };
  for (const auto& c : cases) {
    ManualClock clock;
    SessionManager manager(clock.clock());
    ASSERT_TRUE(manager.start());
    clock.advance(c.elapsed);
    EXPECT_EQ(get_session_time(manager), nlohmann::json(c.text));
    EXPECT_EQ(get_elapsed_seconds(manager).dump(), std::to_string(c.seconds));
  }
}

TEST(SessionManager, TimerPausesOnStopKeepsRunningAfterAnOwnEndAndRestartsOnStart) {
  ManualClock clock;
  SessionManager manager(clock.clock());
  EXPECT_EQ(manager.session_time_text(), "00:00");
  clock.advance(7s);
  EXPECT_EQ(manager.elapsed_secs(), 0u);  // never started

  ASSERT_TRUE(manager.start());
  clock.advance(10s);
  manager.mark_user_stopped();
  manager.stop();
  clock.advance(5s);
  EXPECT_EQ(manager.elapsed_secs(), 10u);  // the stopped session's length
  EXPECT_EQ(was_user_stopped(manager), nlohmann::json(true));

  ASSERT_TRUE(manager.start());
  EXPECT_EQ(manager.elapsed_secs(), 0u);
  EXPECT_EQ(was_user_stopped(manager), nlohmann::json(false));
  clock.advance(3s);
  { SessionGuard guard = manager.guard(); }  // the session ends by itself
  EXPECT_FALSE(manager.is_running());
  clock.advance(2s);
  EXPECT_EQ(manager.elapsed_secs(), 5u);  // still counting until the next start or stop

  ASSERT_TRUE(manager.start());
  clock.advance(4s);
  manager.request_stop();
  clock.advance(4s);
  EXPECT_EQ(manager.elapsed_secs(), 4u);
}

TEST(SessionManager, FinishReturnsToIdleAndLowersTheStopFlag) {
  SessionManager manager;
  ASSERT_TRUE(manager.start());
  manager.provider_stop()->store(true);
  manager.finish();
  EXPECT_EQ(manager.phase(), SessionPhase::Idle);
  EXPECT_FALSE(manager.provider_stop()->load());
  manager.mark_streaming();  // only Starting becomes Streaming
  EXPECT_EQ(manager.phase(), SessionPhase::Idle);
}

}  // namespace
}  // namespace quillon
