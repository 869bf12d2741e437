/*
 * Checks the two settings commands against a HeldSettings record in memory: set_settings_command
 * reads an argument and replaces the record, and get_settings_body writes it out as JSON. Replies
 * are compared as exact text, so number formatting and error wording are part of what is fixed
 * here.
 */
#include "desktop/native/config/app_settings.hpp"
#include "desktop/native/config/config_commands.hpp"

#include "temp_config_home.hpp"

namespace quillon {
namespace {

using AppSettingsCommands = testing::TempConfigHome;

TEST_F(AppSettingsCommands, DefaultsThenReplacementWithoutRangeChecks) {
  HeldSettings held;
  EXPECT_EQ(get_settings_body(held), "{\"target_language\":\"vi\",\"volume\":1.0,\"auto_play_audio\":true}");

  // Members come in a different order and with an unknown one added. The volume 2 is kept as given
  // and comes back as 2.0, since no range is applied.
  const auto reply = set_settings_command(
      held, nlohmann::json::parse(
                "{\"settings\":{\"volume\":2,\"extra\":[1],\"auto_play_audio\":false,"
                "\"target_language\":\"en\"}}"));
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(*reply, "null");
  EXPECT_EQ(get_settings_body(held), "{\"target_language\":\"en\",\"volume\":2.0,\"auto_play_audio\":false}");

  // 0.3F widened to double is about 0.30000001192, so the writer must format the value as a 32-bit
  // float to give 0.3.
  held.update([](AppSettings& s) { s.volume = 0.3F; });  // what set_volume does
  EXPECT_EQ(get_settings_body(held), "{\"target_language\":\"en\",\"volume\":0.3,\"auto_play_audio\":false}");
}

TEST_F(AppSettingsCommands, ArgumentReaderCases) {
  struct Case {
    const char* name;
    std::string args;
    std::string result;  // settings_to_json of the read record, or the argument error
  };
  // The reader's own message follows this prefix, so the caller sees which argument of which
  // command was refused.
  const std::string prefix = "invalid args `settings` for command `set_settings`: ";
  // In the row beyond 32 bits, 1e39 is a valid double but lies above the largest float, about
  // 3.4e38, so it is refused instead of becoming infinity.
  const std::vector<Case> cases = {
      {"array form", "{\"settings\":[\"de\",0.25,true]}",
       "{\"target_language\":\"de\",\"volume\":0.25,\"auto_play_audio\":true}"},
      {"narrowed to 32 bits", "{\"settings\":[\"de\",0.1,true]}",
       "{\"target_language\":\"de\",\"volume\":0.1,\"auto_play_audio\":true}"},
      {"missing auto_play_audio", "{\"settings\":{\"target_language\":\"en\",\"volume\":1}}",
       prefix + "missing field `auto_play_audio`"},
      {"short array", "{\"settings\":[\"de\",1.0]}", prefix + "invalid length 2, expected 3 values"},
      {"volume as text", "{\"settings\":[\"de\",\"loud\",true]}",
       prefix + "invalid type: string \"loud\", expected a 32-bit float"},
      {"volume beyond 32 bits", "{\"settings\":[\"de\",1e39,true]}",
       prefix + "invalid value: floating point `1e39`, expected a finite 32-bit float"},
      {"record of another kind", "{\"settings\":true}",
       prefix + "invalid type: boolean `true`, expected the record AppSettings"},
      {"no settings", "{}", prefix + "command set_settings missing required key settings"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh record for each row, so the check after a refusal can compare with the defaults.
    HeldSettings held;
    const auto reply = set_settings_command(held, nlohmann::json::parse(c.args));
    // No separate flag says which outcome a row expects: a wrong outcome still fails, because a
    // settings text never equals an error message.
    if (reply.ok()) {
      EXPECT_EQ(get_settings_body(held), c.result);
    } else {
      EXPECT_EQ(reply.error(), c.result);
      EXPECT_EQ(held.copy(), AppSettings{});
    }
  }
}

}  // namespace
}  // namespace quillon
