/*
 * Runs commands straight from the registry and checks that they answer from the objects given at
 * registration, not from copies taken then. The session test changes the shared session between
 * two calls, and the settings test reads and replaces the state's settings and config around the
 * calls. Replies are compared as JSON text, so a string answer includes its quotes.
 */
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
  // The mark is set on the test's own pointer after registration; the command sees it because both
  // share one session.
  session->mark_user_stopped();
  EXPECT_EQ(run(registry, "was_user_stopped").json, "true");
}

TEST(RegisteredCommands, SettingsCommandsWorkOnTheStatesRecords) {
  const TranslateState state = TranslateState::create(AppConfig{});
  CommandRegistry registry;
  ASSERT_TRUE(register_commands(registry, state).ok());

  EXPECT_EQ(run(registry, "get_settings").json,
            R"({"target_language":"vi","volume":1.0,"auto_play_audio":true})");
  const auto set = run(registry, "set_settings",
                       json::parse(R"({"settings":{"target_language":"de","volume":0.3,
                                                    "auto_play_audio":false}})"));
  EXPECT_TRUE(set.ok);
  EXPECT_EQ(set.json, "null");
  EXPECT_EQ(state.settings->copy(), (AppSettings{"de", 0.3F, false}));
  // The volume was stored as a float, and it must be written back as 0.3, without the extra digits
  // that widening a float to a double would show.
  EXPECT_EQ(run(registry, "get_settings").json,
            R"({"target_language":"de","volume":0.3,"auto_play_audio":false})");

  // run() passes an empty object here, so the required `settings` key is absent.
  const auto missing = run(registry, "set_settings");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.json,
            "\"invalid args `settings` for command `set_settings`: command set_settings missing "
            "required key settings\"");

  // The config is replaced after registration, so load_config must read the state's current record
  // to answer 30.
  AppConfig changed;
  changed.font_size = 30;
  state.config->replace(changed);
  const auto loaded = run(registry, "load_config");
  ASSERT_TRUE(loaded.ok);
  EXPECT_EQ(json::parse(loaded.json).at("font_size"), 30);

  // These commands are only looked up, not run.
  for (const char* name : {"eq_load_settings", "eq_save_settings", "eq_load_advanced_settings",
                           "eq_save_advanced_settings", "get_save_path", "set_save_path",
                           "save_config"}) {
    EXPECT_NE(registry.find(name), nullptr) << name;
  }
}

}  // namespace
}  // namespace quillon
