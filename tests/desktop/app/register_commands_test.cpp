#include "desktop/native/app/commands/register_commands.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace quillon {
namespace {

using nlohmann::json;

CommandOutcome run(const CommandRegistry& registry, const char* name,
                   const json& args = json::object()) {
  const CommandHandlers* handlers = registry.find(name);
  EXPECT_NE(handlers, nullptr) << name;
  if (handlers == nullptr) return {};
  return handlers->run_sync(args);
}

TEST(RegisteredCommands, SessionTimeCommandsAnswerFromTheSharedSession) {
  auto session = std::make_shared<SessionManager>();
  CommandRegistry registry;
  ASSERT_TRUE(register_session_time_commands(registry, session).ok());

  EXPECT_EQ(run(registry, "get_session_time").json, "\"00:00\"");
  EXPECT_EQ(run(registry, "was_user_stopped").json, "false");
  EXPECT_EQ(run(registry, "get_elapsed_seconds").json, "0");
  session->mark_user_stopped();
  EXPECT_EQ(run(registry, "was_user_stopped").json, "true");
}

}  // namespace
}  // namespace quillon
