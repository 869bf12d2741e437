/*
 * Tests the application audio source with a scripted capture in place of a real one, then the
 * pieces around it: the feed, the retry loop, the choice of streams and the wake-up signal. In the
 * source tests the script delivers bytes on the capture thread while the test pulls chunks in a
 * coroutine, and a shared stop flag ends both sides. The capture thread refers to the test's
 * locals, so each of these tests waits for the thread's end signal before they go out of scope.
 */
#include "core/audio/capture/app_audio_source.hpp"

#include "core/audio/capture/app_capture_pulse.hpp"
#include "core/util/log.hpp"
#include "tests/core/audio/capture/pcm_test_util.hpp"
#include "tests/support/scoped_env.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <future>
#include <map>
#include <stdexcept>
#include <thread>

namespace quillon {
namespace {

using namespace std::chrono_literals;

// Starts below zero, so a check for a positive level passes only after a delivery has written one.
SharedLevel make_level() { return std::make_shared<std::atomic<float>>(-1.0F); }

// A capture body that runs a script against the feed, then idles until the stop flag, as a real
// capture does; `ended` is fulfilled as the thread's last act.
struct FakeCapture {
  // May stay empty; the capture then delivers nothing and idles.
  std::function<Status(AppCaptureFeed&)> script;
  // A promise is fulfilled once and hands out its future once, so one FakeCapture serves one
  // source and one wait.
  std::promise<void> ended;

  // The callbacks keep a pointer to this object, so it must neither move nor be destroyed while
  // the capture thread runs.
  AppAudioSource::Options options(std::chrono::milliseconds wait = 3000ms) {
    AppAudioSource::Options o;
    o.no_data_wait = wait;
    o.capture = [this](AppCaptureFeed& feed) -> Status {
      Status outcome = script ? script(feed) : Status{};
      // A failed script skips the idle loop, so the thread ends without anyone raising the stop
      // flag. CaptureFailureIsLoggedAndTheThreadIsNamed depends on this.
      if (!outcome.ok()) return outcome;
      while (!feed.stop_requested()) std::this_thread::sleep_for(1ms);
      return {};
    };
    o.on_capture_end = [this] { ended.set_value(); };
    return o;
  }
};

// Always 16000 Hz mono from process 4242 with its tree; the expected log texts and format checks
// below repeat these values.
std::unique_ptr<AppAudioSource> make_source(FakeCapture& fake, SharedLevel level,
                                            std::chrono::milliseconds wait = 3000ms) {
  auto source = AppAudioSource::create(16000, 1, 4242, true, std::move(level), fake.options(wait));
  EXPECT_TRUE(source) << source.error();
  return std::move(source).value();
}

// Waits for the end signal rather than joining a thread handle. Call it last, and not in a test
// that has already taken the future, since a second get_future throws. A failed ASSERT here
// returns from this helper, not from the calling test.
void stop_and_join(AppAudioSource& source, FakeCapture& fake) {
  source.stop_flag()->store(true);
  ASSERT_EQ(fake.ended.get_future().wait_for(2s), std::future_status::ready);
}

TEST(AppAudioSource, TakesEverythingGatheredSinceThePreviousPull) {
  std::promise<void> first_pull_done;
  auto first_done = first_pull_done.get_future().share();
  FakeCapture fake;
  fake.script = [&](AppCaptureFeed& feed) -> Status {
    feed.deliver(test::to_bytes(std::vector<std::int16_t>{1, 2, 3}));
    // Holds back the later deliveries until the first pull has returned; otherwise samples 4 to 6
    // could land in the first chunk and the check of got[0] would depend on timing.
    first_done.wait();
    feed.deliver(test::to_bytes(std::vector<std::int16_t>{4}));
    feed.deliver(test::to_bytes(std::vector<std::int16_t>{5, 6}));
    return {};
  };
  auto level = make_level();
  auto source = make_source(fake, level);
  std::vector<std::vector<std::int16_t>> got;
  test::run_coro([&]() -> boost::asio::awaitable<void> {
    auto first = co_await source->next_chunk();
    got.push_back(test::to_samples(first.pcm()));
    first_pull_done.set_value();
    std::size_t rest_samples = 0;
    // The two later deliveries may arrive as one chunk or as two, depending on when the pull runs,
    // so the loop counts samples and the check joins the pieces.
    while (rest_samples < 3) {
      auto chunk = co_await source->next_chunk();
      EXPECT_FALSE(chunk.is_empty()) << "this source never yields an empty chunk";
      if (chunk.is_end()) break;
      got.push_back(test::to_samples(chunk.pcm()));
      rest_samples += got.back().size();
    }
  });
  EXPECT_EQ(got[0], (std::vector<std::int16_t>{1, 2, 3}));
  std::vector<std::int16_t> rest;
  for (std::size_t i = 1; i < got.size(); ++i) rest.insert(rest.end(), got[i].begin(), got[i].end());
  EXPECT_EQ(rest, (std::vector<std::int16_t>{4, 5, 6}));
  EXPECT_GT(level->load(), 0.0F);
  stop_and_join(*source, fake);
}

TEST(AppAudioSource, KeepsTheNewest160000BytesForASlowConsumer) {
  std::promise<void> delivered;
  FakeCapture fake;
  std::vector<std::uint8_t> all;
  for (int i = 0; i < 100000; ++i) {
    // The value wraps after 65536 samples, but neighbouring samples still differ, so keeping the
    // wrong stretch of the recording shows up in the comparison.
    const auto s = static_cast<std::uint16_t>(i);
    all.push_back(static_cast<std::uint8_t>(s & 0xff));
    all.push_back(static_cast<std::uint8_t>(s >> 8));
  }
  fake.script = [&](AppCaptureFeed& feed) -> Status {
    // 200 deliveries of 1000 bytes make 200000 bytes. The oldest 40000 must be gone, leaving
    // 160000, which is five seconds of 16-bit mono at 16000 Hz.
    for (std::size_t at = 0; at < all.size(); at += 1000) feed.deliver(std::span(all).subspan(at, 1000));
    delivered.set_value();
    return {};
  };
  auto source = make_source(fake, make_level());
  // All deliveries must be in before the pull, or it could take a smaller, earlier part of the
  // data.
  delivered.get_future().wait();
  test::run_coro([&]() -> boost::asio::awaitable<void> {
    auto chunk = co_await source->next_chunk();
    EXPECT_EQ(chunk.pcm().size(), 160000U);
    EXPECT_TRUE(std::equal(chunk.pcm().begin(), chunk.pcm().end(), all.end() - 160000));
  });
  stop_and_join(*source, fake);
}

TEST(AppAudioSource, StopFlagEndsThePullAndTheCaptureThread) {
  FakeCapture fake;
  fake.script = [](AppCaptureFeed& feed) -> Status {
    feed.deliver(test::to_bytes(std::vector<std::int16_t>(100, 7)));
    return {};
  };
  auto source = make_source(fake, make_level());
  // The script may deliver its 200 bytes before or after this store. The pull must report the end
  // either way, so a stop takes precedence over waiting data.
  source->stop_flag()->store(true);
  test::run_coro([&]() -> boost::asio::awaitable<void> {
    EXPECT_TRUE((co_await source->next_chunk()).is_end());
  });
  ASSERT_EQ(fake.ended.get_future().wait_for(2s), std::future_status::ready);
}

TEST(AppAudioSource, EndsAfterThreeEmptyWaitsWithTheWarning) {
  log::Capture logs;
  FakeCapture fake;
  // No script is set, so nothing is ever delivered. The short wait brings the three empty waits
  // down from 9 s to 60 ms.
  auto source = make_source(fake, make_level(), 20ms);
  const auto started = std::chrono::steady_clock::now();
  test::run_coro([&]() -> boost::asio::awaitable<void> {
    EXPECT_TRUE((co_await source->next_chunk()).is_end());
  });
  EXPECT_GE(std::chrono::steady_clock::now() - started, 60ms);
  // The text names about 9 s, three waits of 3 s, even though this test waits less. The escaped
  // bytes are a dash in UTF-8.
  EXPECT_TRUE(logs.contains(
      "AppAudioSource: no data for ~9 s, capture likely dead \xE2\x80\x94 ending session"))
      << logs.joined();
  stop_and_join(*source, fake);
}

TEST(AppAudioSource, CaptureFailureIsLoggedAndTheThreadIsNamed) {
  log::Capture logs;
  std::string thread_name;
  FakeCapture fake;
  fake.script = [&](AppCaptureFeed&) -> Status {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    // Written on the capture thread and read by the test only after the end signal, which orders
    // the two accesses.
    thread_name = name;
    return fail("no server");
  };
  auto source = make_source(fake, make_level());
  ASSERT_EQ(fake.ended.get_future().wait_for(2s), std::future_status::ready);
  // Linux keeps 15 characters of a thread name, which is exactly the length of this text.
  EXPECT_EQ(thread_name, "app-audio-captu") << "the name, as far as Linux keeps it";
  EXPECT_TRUE(logs.contains("AppAudioSource capture failed: no server")) << logs.joined();
  EXPECT_TRUE(logs.contains("AppAudioSource: capturing pid=4242 include_tree=true")) << logs.joined();
  EXPECT_EQ(source->sample_rate(), 16000U);
  EXPECT_EQ(source->channels(), 1U);
}

TEST(AppCaptureFeed, DropsAPartialFrameWithAWarning) {
  log::Capture logs;
  AppCaptureFeed feed(1, true, nullptr);
  const std::vector<std::uint8_t> odd{1, 2, 3};
  feed.deliver(odd);
  // With 2 bytes per frame, 3 bytes hold one whole frame and a half. The whole delivery is
  // dropped, not just the odd byte.
  EXPECT_TRUE(feed.take().empty());
  EXPECT_TRUE(logs.contains("dropping partial frame (3 bytes, 2 bpf)")) << logs.joined();
}

TEST(AppCaptureFeed, LevelUsesItsOwnGain) {
  auto level = make_level();
  AppCaptureFeed feed(1, true, level);
  // 328 of 32768 is about 0.01, whose square is the 1e-4 noted here.
  feed.deliver(test::to_bytes(std::vector<std::int16_t>(160, 328)));  // mean square 1e-4
  EXPECT_NEAR(level->load(), 0.35F, 0.002F);
  feed.deliver(test::to_bytes(std::vector<std::int16_t>(160, 32767)));
  // An exact comparison, because a full-scale signal must be held at the cap of 1.
  EXPECT_EQ(level->load(), 1.0F);
}

// What each attempt of a capture does, in order: fail with a text, throw, succeed, or fail
// while the owner raises the stop flag.
TEST(AppCaptureAttempts, AFailedCaptureGetsThreeAttemptsWithTheirWaits) {
  enum class Step { Fail, Throw, Succeed, FailAndStop };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    // May be smaller than the number of steps: the last case lists a second failure that must
    // never be reached.
    int attempts_made;
    std::string outcome;  // empty: success
    // Texts that must appear in the log. A case need not list all of its lines, and some entries
    // leave out the end of a line.
    std::vector<std::string> logged;
  };
  const Case cases[] = {
      {"three failures", {Step::Fail, Step::Fail, Step::Fail}, 3,
       "capture failed after 3 attempts: failure 3",
       {"WASAPI loopback attempt 1 failed: failure 1",
        "WASAPI loopback: retrying pid=4242 in 2ms (attempt 2)",
        "WASAPI loopback attempt 2 failed: failure 2",
        "WASAPI loopback: retrying pid=4242 in 5ms (attempt 3)",
        "WASAPI loopback attempt 3 failed: failure 3"}},
      {"a failure, then a capture that ends with the stop", {Step::Fail, Step::Succeed}, 2, "",
       {"WASAPI loopback attempt 1 failed: failure 1",
        "WASAPI loopback: retrying pid=4242 in 2ms (attempt 2)"}},
      {"three throws", {Step::Throw, Step::Throw, Step::Throw}, 3, "capture panicked after 3 attempts",
       {"WASAPI loopback attempt 1 panicked: thrown 1", "WASAPI loopback attempt 3 panicked: thrown 3"}},
      {"a throw, then success", {Step::Throw, Step::Succeed}, 2, "", {"WASAPI loopback attempt 1 panicked"}},
      {"stopped while failing", {Step::FailAndStop, Step::Fail}, 1, "",
       {"WASAPI loopback attempt 1 failed: failure 1"}},
  };
  AppCaptureTimings timings;
  // Two waits go between three attempts. Their lengths appear in the expected retry lines as 2ms
  // and 5ms.
  timings.retry_waits = {std::chrono::milliseconds(2), std::chrono::milliseconds(5)};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log::Capture logs;
    AppCaptureFeed feed(4242, true, nullptr);
    int made = 0;
    const Status outcome = run_capture_attempts(
        feed,
        [&]() -> Status {
          // The increment makes the numbers in the failure texts start at 1. An attempt beyond the
          // script makes at() throw, and made then no longer matches the expected count.
          const Step step = c.steps.at(static_cast<std::size_t>(made++));
          switch (step) {
            case Step::Fail: return fail("failure {}", made);
            case Step::Throw: throw std::runtime_error(fmt::format("thrown {}", made));
            case Step::Succeed: return {};
            // The flag is up before the failure is returned. The loop must then end without a
            // retry and report success, though the failed attempt is still logged.
            case Step::FailAndStop: feed.stop_flag()->store(true); return fail("failure {}", made);
          }
          return {};
        },
        timings);
    EXPECT_EQ(made, c.attempts_made);
    EXPECT_EQ(outcome.ok() ? std::string() : outcome.error(), c.outcome);
    for (const std::string& line : c.logged) EXPECT_TRUE(logs.contains(line)) << line << "\n" << logs.joined();
  }
}

TEST(AppCaptureAttempts, NoServerFailsAfterThreeAttempts) {
  log::Capture logs;
  // A socket path in a directory that is not expected to exist, so that each connection attempt
  // fails without a running sound server.
  const auto missing = std::filesystem::temp_directory_path() / "quillon-no-such-pulse" / "native";
  const std::string server = "unix:" + missing.string();
  test::ScopedEnv env("PULSE_SERVER", server.c_str());
  AppCaptureFeed feed(4242, true, nullptr);
  const auto started = std::chrono::steady_clock::now();
  const Status outcome = run_pulse_app_capture(feed);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().rfind("capture failed after 3 attempts: PulseAudio connect failed", 0), 0u)
      << outcome.error();
  EXPECT_TRUE(logs.contains("WASAPI loopback: retrying pid=4242 in 500ms (attempt 3)")) << logs.joined();
  // This run uses the built-in waits, which must add up to at least 700 ms; the log check above
  // shows 500 ms of that before the third attempt.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(700));
}

// Which playback streams a capture takes. Processes: 1 ← 100 (a terminal) ← 200 (this
// application) ← 300 (a program it started); 100 ← 150 (a player started from the terminal).
TEST(AppCaptureMembers, TheTreeOfTheChosenProcessWithoutThisApplicationsOwnOutput) {
  // Maps each child to its parent. Process 1 has no entry, so a walk upwards ends there, and 999
  // is absent altogether.
  const std::map<std::uint32_t, std::uint32_t> parents{{100, 1}, {150, 100}, {200, 100}, {300, 200}};
  const ParentLookup parent_of = [&](std::uint32_t pid) -> std::optional<std::uint32_t> {
    if (auto it = parents.find(pid); it != parents.end()) return it->second;
    return std::nullopt;
  };
  constexpr std::uint32_t kOwn = 200;
  struct Case {
    std::uint32_t owner;
    std::uint32_t chosen;
    bool include_tree;
    bool captured;
  };
  const Case cases[] = {
      {150, 100, true, true},    // the terminal's player
      {100, 100, true, true},    // the terminal itself
      {200, 100, true, false},   // our own output, under the chosen terminal
      {200, 200, true, false},   // our own output, ourselves chosen
      {200, 200, false, false},
      {300, 100, true, true},    // another program, started by us
      {150, 100, false, false},  // without the tree only the chosen process
      {100, 100, false, true},
      {150, 300, true, false},   // not below the chosen process
      {999, 100, true, false},   // an owner that is gone
  };
  for (const Case& c : cases) {
    // For owner 300 and chosen 100 the line of parents is 300, 200, 100. It passes through this
    // application, yet the stream is captured: the exclusion covers streams owned by process 200
    // itself, not those of its children.
    EXPECT_EQ(stream_in_capture(c.owner, c.chosen, c.include_tree, kOwn, parent_of), c.captured)
        << c.owner << " of " << c.chosen << (c.include_tree ? " with tree" : "");
  }
}

TEST(DataReady, SignalsWhileNobodyWaitsCollapseIntoOnePermit) {
  DataReady ready;
  ready.notify();
  ready.notify();
  ready.notify();
  test::run_coro([&]() -> boost::asio::awaitable<void> {
    const auto before = std::chrono::steady_clock::now();
    // The stored signal must satisfy this wait at once; the 2 s bound tells that apart from
    // running towards the 5 s timeout.
    EXPECT_TRUE(co_await ready.wait(5s));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
    // Three notifications leave a single permit, which the first wait used up, so this one times
    // out and returns false.
    EXPECT_FALSE(co_await ready.wait(10ms));
  });
}

TEST(DataReady, NotifyFromAnotherThreadWakesTheWaiter) {
  DataReady ready;
  std::thread producer;
  test::run_coro([&]() -> boost::asio::awaitable<void> {
    // Started inside the coroutine and delayed by 20 ms, so that the wait below has normally begun
    // before the signal comes. This covers waking a waiter, not finding a stored permit.
    producer = std::thread([&] {
      std::this_thread::sleep_for(20ms);
      ready.notify();
    });
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(co_await ready.wait(5s));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
  });
  // The producer uses ready, so it has to finish before ready is destroyed.
  producer.join();
}

TEST(DataReady, ProducerThatOutlivesTheConsumersContextsTouchesNoneOfThem) {
  // The capture thread keeps notifying after a consumer's io_context is gone (it is detached and
  // outlives sessions); each context here lives for a few short waits only.
  DataReady ready;
  std::atomic<bool> done{false};
  std::thread producer([&] {
    while (!done.load()) ready.notify();
  });
  for (int round = 0; round < 300; ++round) {
    test::run_coro([&]() -> boost::asio::awaitable<void> {
      // The result is ignored because a signal and a timeout are both fine here. What matters is
      // that the context goes away while notifications keep coming.
      for (int i = 0; i < 3; ++i) (void)co_await ready.wait(1ms);
    });
  }
  // Must come before the join, since the producer loops until it sees this flag.
  done.store(true);
  producer.join();
}

}  // namespace
}  // namespace quillon
