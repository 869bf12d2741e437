/*
 * Turns engine events into page events and playback, and reports audio levels at a steady
 * interval. on_engine_event decodes speech, hands it to the player and adds its length to a shared
 * counter; text events then carry the counter's value to the page as JSON. audio_level_task reads
 * that counter along with the levels and the player's buffer, until the capture flag is raised or
 * its control is cancelled. The bridge tests call the function directly, while the level tests run
 * the task on a local io_context whose run() returns once the task has ended.
 */
#include "desktop/native/app/engine/event_bridge.hpp"

#include "core/util/base64.hpp"
#include "tests/support/fake_engine_player.hpp"
#include "tests/support/recording_emitter.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>

namespace quillon {
namespace {

using test::FakeEnginePlayer;
using test::PageEvent;
using test::RecordingEmitter;

// `bytes` is the size before encoding, which is what the length in milliseconds is worked out
// from.
std::string speech_of(std::size_t bytes) { return base64::encode(std::string(bytes, '\x01')); }

struct BridgeFixture {
  std::shared_ptr<RecordingEmitter> emitter = std::make_shared<RecordingEmitter>();
  std::shared_ptr<FakeEnginePlayer> player = std::make_shared<FakeEnginePlayer>();
  SpeechCounter total = std::make_shared<std::atomic<std::uint64_t>>(0);
  // Every bridge made here shares the fixture's counter, so the count builds up over several calls
  // in one test.
  EventBridge bridge() { return {emitter, total, player}; }
};

TEST(EventBridge, SpeechCountsWholeMillisecondsAndIsPlayedAt24kMono) {
  // At 24000 samples a second, mono and 2 bytes each, a millisecond is 48 bytes. 1920 bytes give
  // 40, 1000 give 20 with the rest cut off, 47 give 0 and 48 give 1. Even the chunk that counts as
  // 0 ms is played.
  const std::pair<std::size_t, std::uint64_t> table[] = {{1920, 40}, {1000, 20}, {47, 0}, {48, 1}};
  for (const auto& [bytes, ms] : table) {
    BridgeFixture f;
    on_engine_event(f.bridge(), engine_event::AudioChunk{speech_of(bytes)});
    EXPECT_EQ(f.total->load(), ms) << bytes;
    ASSERT_EQ(f.player->played().size(), 1u) << bytes;
    EXPECT_EQ(f.player->played()[0].pcm.size(), bytes);
    EXPECT_EQ(f.player->played()[0].rate, 24000u);
    EXPECT_EQ(f.player->played()[0].channels, 1u);
    EXPECT_TRUE(f.emitter->events().empty());
  }
}

TEST(EventBridge, UndecodableOrEmptySpeechIsDroppedAndAPlaybackErrorStillCounts) {
  BridgeFixture f;
  // Missing padding, padding before the end, leftover bits that are not zero, a space, and no data
  // at all: each must be dropped whole, without playing or counting a part of it.
  for (const char* bad : {"AAE", "AA=A", "AB==", "A A=", ""}) {
    on_engine_event(f.bridge(), engine_event::AudioChunk{bad});
  }
  EXPECT_TRUE(f.player->played().empty());
  EXPECT_EQ(f.total->load(), 0u);

  f.player->set_fail_play(true);
  on_engine_event(f.bridge(), engine_event::AudioChunk{speech_of(1920)});
  // The count follows the speech received, not the playback, so a failing player does not hold it
  // back, and the page is told nothing.
  EXPECT_EQ(f.total->load(), 40u);
  EXPECT_TRUE(f.emitter->events().empty());
}

TEST(EventBridge, TextEventsCarryTheCountAsItWasWhenTheyArrived) {
  BridgeFixture f;
  on_engine_event(f.bridge(), engine_event::TextDelta{"Xin"});
  on_engine_event(f.bridge(), engine_event::AudioChunk{speech_of(1920)});
  on_engine_event(f.bridge(), engine_event::TextDelta{"ch\xC3\xA0o"});
  on_engine_event(f.bridge(), engine_event::SentenceSegment{"Xin ch\xC3\xA0o."});
  on_engine_event(f.bridge(), engine_event::TurnStarted{});
  on_engine_event(f.bridge(), engine_event::ResponseCompleted{});
  on_engine_event(f.bridge(), engine_event::Error{"quota \"x\""});
  // The first delta arrives before any speech and keeps total_ms 0; the 40 ms chunk after it shows
  // only in later events. Quotes inside an error text must come out escaped, or the payload would
  // not be valid JSON.
  const std::vector<PageEvent> expected = {
      {"translation-delta", R"({"text":"Xin","total_ms":0})"},
      {"translation-delta", "{\"text\":\"ch\xC3\xA0o\",\"total_ms\":40}"},
      {"sentence-segment", "{\"text\":\"Xin ch\xC3\xA0o.\",\"total_ms\":40}"},
      {"turn-start", "null"},
      {"translation-done", "null"},
      {"engine-error", R"("quota \"x\"")"},
  };
  EXPECT_EQ(f.emitter->events(), expected);
}

TEST(EventBridge, WithoutAPlayerSpeechIsNeitherPlayedNorCounted) {
  BridgeFixture f;
  // The null player stands for a session without audio output. Text still reaches the page, with
  // total_ms staying at 0.
  EventBridge bridge{f.emitter, f.total, nullptr};
  on_engine_event(bridge, engine_event::AudioChunk{speech_of(1920)});
  on_engine_event(bridge, engine_event::TextDelta{"a"});
  EXPECT_EQ(f.total->load(), 0u);
  EXPECT_EQ(f.emitter->events(), (std::vector<PageEvent>{{"translation-delta",
                                                          R"({"text":"a","total_ms":0})"}}));
}

// The control is bound to the same io_context the task runs on, so cancelling acts on the thread
// that calls run().
std::shared_ptr<LevelTaskControl> control(boost::asio::io_context& io) {
  return std::make_shared<LevelTaskControl>(io.get_executor());
}

struct LevelFixture {
  std::shared_ptr<RecordingEmitter> emitter = std::make_shared<RecordingEmitter>();
  StopFlag capture_stop = std::make_shared<std::atomic<bool>>(false);
  InputLevel input = std::make_shared<std::atomic<float>>(0.5f);
  SpeechCounter total = std::make_shared<std::atomic<std::uint64_t>>(120);

  std::shared_ptr<const LevelReportInputs> inputs(
      std::shared_ptr<FakeEnginePlayer> player,
      std::chrono::milliseconds interval = std::chrono::milliseconds(80)) {
    // Without a player there is no level to read, so a constant zero takes its place and the task
    // always has an output to load from.
    std::shared_ptr<const std::atomic<float>> output =
        player ? player->output_level() : std::make_shared<const std::atomic<float>>(0.0f);
    return std::make_shared<const LevelReportInputs>(
        LevelReportInputs{emitter, capture_stop, input, output, total, player, interval});
  }
};

TEST(LevelReports, FirstReportAtOnceThenEveryIntervalUntilTheCaptureFlagIsRaised) {
  LevelFixture f;
  auto player = std::make_shared<FakeEnginePlayer>();
  player->buffered_ms_ = 250;
  player->level_->store(0.25f);
  std::vector<std::chrono::steady_clock::time_point> times;
  // The third report raises the flag from within the hook, so the task sees it before a fourth
  // report and ends, which lets io.run() return.
  f.emitter->set_hook([&](const PageEvent&) {
    times.push_back(std::chrono::steady_clock::now());
    if (times.size() == 3) f.capture_stop->store(true);
  });
  boost::asio::io_context io;
  const auto started = std::chrono::steady_clock::now();
  // A longer interval than the production one, so "at once" stays apart from "after one
  // interval" on a loaded machine.
  constexpr std::chrono::milliseconds kInterval(400);
  boost::asio::co_spawn(io, audio_level_task(f.inputs(player, kInterval), control(io)),
                        boost::asio::detached);
  io.run();  // returns once the task has ended

  ASSERT_EQ(times.size(), 3u);  // none after the flag
  EXPECT_LT(times[0] - started, kInterval);
  // Only lower bounds between reports: a loaded machine may make a pause longer, but never shorter
  // than the interval.
  EXPECT_GE(times[1] - times[0], kInterval);
  EXPECT_GE(times[2] - times[1], kInterval);
  // 0.5 and 0.25 have exact binary values, so the numbers print without rounding digits and can be
  // compared as text.
  EXPECT_EQ(f.emitter->events()[0],
            (PageEvent{"audio-level",
                       R"({"buffer_ms":250,"input":0.5,"output":0.25,"total_ms":120})"}));
}

TEST(LevelReports, NoPlayerGivesZerosAndALevelThatIsNoNumberIsNull) {
  LevelFixture f;
  // JSON has no way to write NaN, so the level must come out as null to keep the payload
  // parseable.
  f.input->store(std::numeric_limits<float>::quiet_NaN());
  f.emitter->set_hook([&](const PageEvent&) { f.capture_stop->store(true); });
  boost::asio::io_context io;
  boost::asio::co_spawn(io, audio_level_task(f.inputs(nullptr), control(io)), boost::asio::detached);
  io.run();
  EXPECT_EQ(f.emitter->events(),
            (std::vector<PageEvent>{
                {"audio-level", R"({"buffer_ms":0,"input":null,"output":0.0,"total_ms":120})"}}));
}

TEST(LevelReports, ARaisedFlagSendsNothing) {
  LevelFixture f;
  // Raised before the task starts, so the flag has to be checked ahead of the first report and not
  // only after a pause.
  f.capture_stop->store(true);
  boost::asio::io_context io;
  boost::asio::co_spawn(io, audio_level_task(f.inputs(nullptr), control(io)), boost::asio::detached);
  io.run();
  EXPECT_TRUE(f.emitter->events().empty());
}

TEST(LevelReports, CancelEndsTheTaskWithoutWaitingForItsPause) {
  LevelFixture f;
  boost::asio::io_context io;
  auto handle = control(io);
  // Cancels from inside the first report, before the pause has begun, so a cancel must also hold
  // for a pause that is still to come and not just cut a running one.
  f.emitter->set_hook([&](const PageEvent&) { handle->cancel(); });
  auto inputs = f.inputs(nullptr, std::chrono::hours(1));
  boost::asio::co_spawn(io, audio_level_task(inputs, handle), boost::asio::detached);
  io.run();  // would take an hour if the pause were not cut short
  EXPECT_EQ(f.emitter->events().size(), 1u);
}

}  // namespace
}  // namespace quillon
