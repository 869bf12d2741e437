/*
 * Pins the contents of the command table and the exact lookup by name. The tests only read the
 * table, so their order does not matter. Adding a command, or changing whether one is
 * asynchronous, means changing the count or the set of names here as well.
 */
#include "desktop/native/app/command_table.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace quillon {
namespace {

TEST(CommandTable, HoldsEveryCommandOnceWithTheAsynchronousOnes) {
  const auto& table = command_table();
  EXPECT_EQ(table.size(), 101u);

  std::set<std::string_view> names;
  std::set<std::string_view> async;
  for (const auto& row : table) {
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
    // Names run from 8 characters, as in eq_reset, to 31.
    EXPECT_GE(row.name.size(), 8u) << row.name;
    EXPECT_LE(row.name.size(), 31u) << row.name;
    if (row.kind == CommandKind::async) async.insert(row.name);
    // The set starts empty for each row: two commands may share a key, but one command may not
    // list it twice.
    std::set<std::string_view> keys;
    for (const auto& arg : row.args) EXPECT_TRUE(keys.insert(arg.key).second) << row.name;
  }
  // The secure settings too: a keyring's unlock prompt may wait minutes for the person.
  EXPECT_EQ(async, (std::set<std::string_view>{"check_for_update", "delete_secure_setting",
                                                "desktop_browser_auth", "desktop_email_login",
                                                "download_update", "get_secure_setting",
                                                "set_secure_setting", "start_stt",
                                                "start_translation", "tts_play"}));
}

TEST(CommandTable, LookupIsExactAndCaseSensitive) {
  ASSERT_NE(find_command("set_volume"), nullptr);
  EXPECT_EQ(find_command("set_volume")->name, "set_volume");
  for (const char* name : {"Set_volume", "set_volume ", " set_volume", "set_volum", "", "x"}) {
    EXPECT_EQ(find_command(name), nullptr) << '"' << name << '"';
  }
}

TEST(CommandTable, AdvancedEqualizerSaveReadsItsTwentyTwoKeysInOrder) {
  const CommandSpec* row = find_command("eq_save_advanced_settings");
  ASSERT_NE(row, nullptr);
  // This has to stop the test on a mismatch, since the lines below index the list; args[9] is the
  // tenth key.
  ASSERT_EQ(row->args.size(), 22u);
  EXPECT_EQ(row->args.front().key, "denoiserEnabled");
  EXPECT_EQ(row->args[9].key, "noiseGateRelease");
  EXPECT_EQ(row->args[9].type, ArgType::number);
  EXPECT_EQ(row->args.back().key, "loudnessTarget");
}

}  // namespace
}  // namespace quillon
