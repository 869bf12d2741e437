/*
 * Runs the life of the config file inside a temporary folder: loading at start, seeding it from a
 * bundled default, and saving through the command. Loading gives a record in every case tested,
 * falling back to defaults, while the setup step writes a file only where none exists. Saving
 * changes both the held record and the file, and later load commands answer from the held record.
 * Log lines are captured and compared too, so their wording and order matter. A separate test
 * covers how the base folder is chosen from the environment.
 */
#include "desktop/native/config/config_commands.hpp"
#include "desktop/native/config/config_file.hpp"
#include "desktop/native/config/folders.hpp"

#include "temp_config_home.hpp"

#include <cstdlib>
#include <optional>

namespace quillon {
namespace {

class ConfigFile : public testing::TempConfigHome {
 protected:
  std::filesystem::path config_file() const { return root() / "Quillon" / "config.json"; }
  std::filesystem::path resources() const { return root() / "app"; }
  void write_default_file(const std::string& text) const {
    write(resources() / "resources" / "default_config.json", text);
  }
};

TEST_F(ConfigFile, FirstStartWithoutAnyFileHoldsDefaultsAndWritesTheDefaultText) {
  log::Capture capture;
  EXPECT_EQ(load_config_file(), AppConfig{});
  EXPECT_TRUE(capture.contains("No saved config at " + config_file().string() + ". Using defaults."));
  // Loading creates the folder but not the file. That leaves the setup step below free to write
  // it, as it leaves an existing file alone.
  EXPECT_TRUE(std::filesystem::is_directory(root() / "Quillon"));
  EXPECT_FALSE(std::filesystem::exists(config_file()));

  init_config_from_resource(resources());  // no default_config.json there
  EXPECT_EQ(read(config_file()), config_to_pretty_json(AppConfig{}));
  EXPECT_EQ(load_config_file(), AppConfig{});
  // A single entry means that writing left nothing beside config.json.
  EXPECT_EQ(testing::TempConfigHome::entries(root() / "Quillon"), 1u);
}

TEST_F(ConfigFile, ValidDefaultFileTakesEffectFromTheSecondStart) {
  // Valid but untidy on purpose: shuffled keys, an unknown member, whole numbers for floats and no
  // pid. The file written from it must be in standard form, which shows that the record is parsed
  // and written anew, not copied as bytes.
  write_default_file(
      "{\"unknown\":[{\"x\":1}],\"auto_stop_minutes\":0,\"font_size\":30,\"theme\":\"classic\","
      "\"volume\":1,\"speed\":0.51,\"stretch_enabled\":true,\"stretch_semitones\":-12,"
      "\"stretch_formant\":-1,\"stretch_tonality\":0.5,\"target_lang\":\"vi\",\"voice\":\"Puck\","
      "\"font_color\":\"#000000\",\"app_mode\":\"translate\",\"input_mode\":\"Application\","
      "\"selected_mic\":\"default\"}");
  // Loaded before the setup step, when no config file exists yet, so this record holds font size
  // 24. The 30 from the default file is seen by the next load.
  HeldConfig held(load_config_file());
  log::Capture capture;
  init_config_from_resource(resources());
  EXPECT_TRUE(capture.contains("Initializing config from bundled resource"));
  EXPECT_EQ(held.copy().font_size, 24);  // the running process keeps the defaults

  AppConfig thirty;
  thirty.font_size = 30;
  EXPECT_EQ(read(config_file()), config_to_pretty_json(thirty));  // keys in order, unknown gone
  EXPECT_EQ(load_config_file().font_size, 30);
  EXPECT_TRUE(capture.contains("Loaded config from " + config_file().string() + ": font_size=30"));
}

TEST_F(ConfigFile, UnparsableDefaultFileWritesNothingAndLogsNothing) {
  // Only theme is present, so parsing fails. Unlike a missing default file, which leads to the
  // built-in defaults being written, a broken one leaves the config file absent, on the second
  // call as well.
  write_default_file("{\"theme\":\"classic\"}");
  log::Capture capture;
  init_config_from_resource(resources());
  init_config_from_resource(resources());
  EXPECT_FALSE(std::filesystem::exists(config_file()));
  EXPECT_TRUE(capture.texts().empty());
}

TEST_F(ConfigFile, ExistingFileIsNeverReplacedByTheSetupStep) {
  // Even unreadable content counts as an existing file, so the valid default beside it must not
  // replace what the user has.
  write(config_file(), "not json");
  write_default_file(config_to_pretty_json(AppConfig{}));
  init_config_from_resource(resources());
  EXPECT_EQ(read(config_file()), "not json");
}

TEST_F(ConfigFile, BadFilesFallBackToDefaultsAndStayUnchanged) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string log_line;
  };
  const std::string bom = "\xEF\xBB\xBF" + config_to_pretty_json(AppConfig{});
  // Bytes that are not UTF-8, such as FF, are reported as a failure to read, with the path; the
  // other two rows get as far as the parser and carry a position. The missing field is noticed at
  // the closing brace, column 16 of {"theme":"dark"}.
  const std::vector<Case> cases = {
      {"byte-order mark", bom,
       "Failed to parse config: byte-order mark at the start of the text at line 1 column 1"},
      {"missing field", "{\"theme\":\"dark\"}", "Failed to parse config: missing field `volume` at line 1 column 16"},
      {"not UTF-8", "{\"theme\":\"\xFF\"}", "Failed to read config file at " + config_file().string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(config_file(), c.bytes);
    // Starts after the file is written and anew for each row, so the single expected line comes
    // from this load.
    log::Capture capture;
    EXPECT_EQ(load_config_file(), AppConfig{});
    // Fatal, because the next lines index the first entry.
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0].level, spdlog::level::err);
    EXPECT_EQ(capture.lines()[0].text, c.log_line);
    // A bad file is left as it was, so its content can still be repaired by hand.
    EXPECT_EQ(read(config_file()), c.bytes);
  }
}

TEST_F(ConfigFile, SaveReplacesHeldRecordAndFileWithItsLogLines) {
  HeldConfig held;
  AppConfig saved;
  saved.stretch_semitones = -12.5;
  saved.selected_app_pid = 4242;
  log::Capture capture;
  const auto reply = save_config_body(held, saved);
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(*reply, "null");
  // The whole list is compared, so the order counts: the command logs first, then the start of the
  // write, then its success.
  EXPECT_EQ(capture.texts(), (std::vector<std::string>{
                                 "save_config: stretch_semitones=-12.5",
                                 "Saving config: stretch_semitones=-12.5",
                                 "Config saved to " + config_file().string(),
                             }));
  EXPECT_EQ(read(config_file()), config_to_pretty_json(saved));
  EXPECT_EQ(testing::TempConfigHome::entries(root() / "Quillon"), 1u);  // no temporary file left

  log::Capture second;
  // Answered from the held record, which the save has already replaced.
  EXPECT_EQ(load_config_body(held), config_to_json(saved));
  EXPECT_TRUE(second.contains("load_config: font_size=24, font_color='#000000'"));
}

TEST_F(ConfigFile, FailedWriteKeepsTheNewRecordAndReportsTheError) {
  // A folder at the target path makes the final write fail whatever the user's rights are, which a
  // permission change would not do for root.
  std::filesystem::create_directories(config_file());  // a folder where the file should be
  HeldConfig held;
  AppConfig saved;
  saved.theme = "ocean";
  saved.stretch_semitones = -12.0;
  log::Capture capture;
  const auto reply = save_config_body(held, saved);
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), "Failed to write config: Is a directory");
  EXPECT_TRUE(capture.contains("save_config: stretch_semitones=-12"));
  EXPECT_TRUE(capture.contains("Failed to write config: Is a directory"));
  // The held record changes even though the write failed, so the running process uses the new
  // values while the caller gets an error.
  EXPECT_EQ(held.copy(), saved);
  EXPECT_NE(load_config_body(held).find("\"theme\":\"ocean\""), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_directory(config_file()));
  // The one entry is the blocking folder itself, so the failed attempt left no temporary file.
  EXPECT_EQ(testing::TempConfigHome::entries(root() / "Quillon"), 1u);
}

TEST_F(ConfigFile, RejectedArgumentChangesNothingAndLogsNothing) {
  HeldConfig held;
  write(config_file(), "old");
  log::Capture capture;
  // Nearly all fields are missing here too, yet the error is about 24.5: a wrong value is reported
  // as it is read, before absent fields are looked for.
  const auto reply = save_config_command(held, nlohmann::json::parse("{\"config\":{\"font_size\":24.5}}"));
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(),
            "invalid args `config` for command `save_config`: invalid type: floating point "
            "`24.5`, expected a 32-bit integer");
  const auto missing = save_config_command(held, nlohmann::json::object());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(),
            "invalid args `config` for command `save_config`: command save_config missing "
            "required key config");
  // Arguments are checked before anything else happens, so a refusal leaves no log line, and the
  // held record and file stay as they were.
  EXPECT_TRUE(capture.texts().empty());
  EXPECT_EQ(held.copy(), AppConfig{});
  EXPECT_EQ(read(config_file()), "old");
}

TEST(Folders, RoamingFolderFollowsXdgThenHome) {
  struct Case {
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::string expected;
  };
  // XDG_CONFIG_HOME counts only if it is an absolute path. A relative, empty or unset value falls
  // back to .config under HOME, and with neither variable the current folder is used.
  const std::vector<Case> cases = {
      {"/x/config", "/home/u", "/x/config"},
      {"relative/config", "/home/u", "/home/u/.config"},
      {"", "/home/u", "/home/u/.config"},
      {std::nullopt, "/home/u", "/home/u/.config"},
      {std::nullopt, std::nullopt, "."},
  };
  const char* saved_home = std::getenv("HOME");
  // Copied into a string because the pointer from getenv may no longer be valid once setenv
  // changes the variable.
  const std::optional<std::string> home_before =
      saved_home ? std::optional<std::string>(saved_home) : std::nullopt;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    // Both variables are set or removed for each row, so nothing carries over from the row before.
    // An absent value removes the variable, which is a different case from setting it to an empty
    // string.
    c.xdg ? ::setenv("XDG_CONFIG_HOME", c.xdg->c_str(), 1) : ::unsetenv("XDG_CONFIG_HOME");
    c.home ? ::setenv("HOME", c.home->c_str(), 1) : ::unsetenv("HOME");
    EXPECT_EQ(roaming_dir(), std::filesystem::path(c.expected));
    EXPECT_EQ(lexaro_dir(), std::filesystem::path(c.expected) / "lexaro");
  }
  ::unsetenv("XDG_CONFIG_HOME");
  // HOME belongs to the whole test process, so later tests need it back as it was, including being
  // unset.
  home_before ? ::setenv("HOME", home_before->c_str(), 1) : ::unsetenv("HOME");
}

TEST_F(ConfigFile, ShippedDefaultFileIsFoundBesideTheExecutable) {
  const auto dir = resource_dir();
  ASSERT_TRUE(dir.ok()) << dir.error();
  // The test program's own name, which shows that resource_dir gives the folder of the running
  // executable.
  EXPECT_TRUE(std::filesystem::exists(*dir / "config_tests"));
  log::Capture capture;
  init_config_from_resource(*dir);
  // The file check below cannot tell a found default from a missing one, since both end in the
  // same text; the log line shows that the bundled file was used.
  EXPECT_TRUE(capture.contains("Initializing config from bundled resource"));
  EXPECT_EQ(read(config_file()), config_to_pretty_json(AppConfig{}));
}

}  // namespace
}  // namespace quillon
