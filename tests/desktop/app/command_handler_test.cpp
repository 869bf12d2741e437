/*
 * Sends messages through the complete command handler: a known command is taken and answered
 * through the message's callback, an unknown one is turned down by returning false.
 */
#include "desktop/native/app/command_handler.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

namespace quillon {
namespace {

class NoEvents : public Emitter {
 public:
  void emit(std::string_view, std::string) override {}
};

TEST(CommandHandler, AnswersRegisteredCommandsAndLeavesOthersToTheShell) {
  NoEvents events;
  const TranslateState state = TranslateState::create(AppConfig{});
  auto handler = make_command_handler(state, events);
  ASSERT_TRUE(handler.ok()) << handler.error();

  // The callback shares ownership of the promise, so a reply that arrives after the wait below
  // gave up still has one to fulfil.
  auto replied = std::make_shared<std::promise<CommandOutcome>>();
  CommandMessage message{"get_settings", nlohmann::json::object(),
                         [replied](CommandOutcome outcome) { replied->set_value(std::move(outcome)); }};
  ASSERT_TRUE((*handler)(message));
  // Taking the future after the call is fine: a reply already given is kept in the promise.
  auto future = replied->get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  const CommandOutcome outcome = future.get();
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.json, R"({"target_language":"vi","volume":1.0,"auto_play_audio":true})");

  CommandMessage unbuilt{"no_such_command", nlohmann::json::object(), [](CommandOutcome) {}};
  EXPECT_FALSE((*handler)(unbuilt));
}

}  // namespace
}  // namespace quillon
