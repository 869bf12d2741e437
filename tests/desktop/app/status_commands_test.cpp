/*
 * Looks commands up by name, calls them with JSON arguments and compares the JSON text they
 * answer. The fixture registers them on one TranslateState, so a test can prepare state before a
 * call and inspect it afterwards, while a log capture shows what the call wrote.
 */
#include "core/util/log.hpp"
#include "desktop/native/app/commands/register_commands.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

namespace quillon {
namespace {

using nlohmann::json;

class StatusCommands : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(register_commands(registry_, state_).ok()); }
  CommandOutcome run(const std::string& name, const json& args = json::object()) {
    const CommandHandlers* handlers = registry_.find(name);
    EXPECT_NE(handlers, nullptr) << name;
    // EXPECT_NE records the failure without stopping the test, so this return keeps a missing
    // command from being dereferenced as null.
    if (handlers == nullptr) return {};
    return handlers->run_sync(args);
  }

  TranslateState state_ = TranslateState::create(AppConfig{});
  CommandRegistry registry_;
};

TEST_F(StatusCommands, EngineStateIsItsTextWithTheErrorMessageEscaped) {
  struct Case {
    EngineState state;
    std::string text;
  };
  const Case cases[] = {
      {EngineState::idle(), "Idle"},
      {EngineState::streaming(), "Streaming"},
      {EngineState::error("say \"hi\"\\\n\t\xE2\x80\x8B!"),
       R"(Error("say \"hi\"\\\n\t\u{200b}!"))"},
  };
  for (const auto& c : cases) {
    state_.engine_state->set(c.state);
    EXPECT_EQ(run("get_engine_state").json, json(c.text).dump()) << c.text;
  }
}

TEST_F(StatusCommands, StopSttRaisesTheHeldFlagOnceAndWorksWithoutASession) {
  log::Capture capture;
  EXPECT_EQ(run("stop_stt").json, "null");
  EXPECT_TRUE(capture.contains("[STT] Stopping"));
  EXPECT_EQ(state_.stt_stop_flag->get(), nullptr);

  auto flag = std::make_shared<std::atomic<bool>>(false);
  state_.stt_stop_flag->set(flag);
  EXPECT_EQ(run("stop_stt").json, "null");
  // The test keeps its own pointer, so it can still read the flag after the command has emptied
  // the slot.
  EXPECT_TRUE(flag->load());
  EXPECT_EQ(state_.stt_stop_flag->get(), nullptr);
  EXPECT_EQ(run("stop_stt").json, "null");  // nothing left to raise
}

TEST_F(StatusCommands, DiagLogAcceptsAnyTextAndLeavesNoTrace) {
  log::Capture capture;
  EXPECT_EQ(run("diag_log", json{{"msg", "secret-looking text 1234"}}).json, "null");
  EXPECT_TRUE(capture.lines().empty());
  EXPECT_FALSE(run("diag_log").ok);
  EXPECT_FALSE(run("diag_log", json{{"msg", 5}}).ok);
}

}  // namespace
}  // namespace quillon
