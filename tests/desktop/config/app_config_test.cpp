/*
 * Checks how an AppConfig record becomes JSON text and how it is read back, either from raw text
 * or from the config member of an already parsed command argument. Two constants hold the default
 * record in its spaced and compact forms; many inputs are the compact form with one piece swapped,
 * so a case differs from a valid record at a single known spot. Errors are compared as whole
 * strings, including line and column where the reader had text to count in. Changing a default,
 * the key order or the wording of a message therefore means changing the expectations here as
 * well.
 */
#include "desktop/native/config/app_config.hpp"

#include "temp_config_home.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quillon {
namespace {

// Compared byte for byte, so key order, the two-space indent, the decimal point on whole floats
// such as 1.0 and the lack of a final newline are all part of the expectation.
const std::string kDefaultPretty =
    "{\n"
    "  \"theme\": \"classic\",\n"
    "  \"volume\": 1.0,\n"
    "  \"speed\": 0.51,\n"
    "  \"stretch_enabled\": true,\n"
    "  \"stretch_semitones\": -12.0,\n"
    "  \"stretch_formant\": -1.0,\n"
    "  \"stretch_tonality\": 0.5,\n"
    "  \"target_lang\": \"vi\",\n"
    "  \"voice\": \"Puck\",\n"
    "  \"font_size\": 24,\n"
    "  \"font_color\": \"#000000\",\n"
    "  \"app_mode\": \"translate\",\n"
    "  \"input_mode\": \"Application\",\n"
    "  \"selected_mic\": \"default\",\n"
    "  \"selected_app_pid\": null,\n"
    "  \"auto_stop_minutes\": 0\n"
    "}";

const std::string kDefaultCompact =
    "{\"theme\":\"classic\",\"volume\":1.0,\"speed\":0.51,\"stretch_enabled\":true,"
    "\"stretch_semitones\":-12.0,\"stretch_formant\":-1.0,\"stretch_tonality\":0.5,"
    "\"target_lang\":\"vi\",\"voice\":\"Puck\",\"font_size\":24,\"font_color\":\"#000000\","
    "\"app_mode\":\"translate\",\"input_mode\":\"Application\",\"selected_mic\":\"default\","
    "\"selected_app_pid\":null,\"auto_stop_minutes\":0}";

// The compact default text with one piece replaced.
std::string edited(const std::string& from, const std::string& to) {
  std::string text = kDefaultCompact;
  const auto at = text.find(from);
  // A non-fatal check, because gtest's ASSERT macros cannot be used in a function that returns a
  // value. If the piece is absent, the replace below gets npos and throws std::out_of_range, so a
  // mistyped piece fails the test instead of leaving the defaults unedited.
  EXPECT_NE(at, std::string::npos) << from;
  // Replaces the first match only, so a piece should include its key: "\"volume\":1.0" is unique,
  // while a bare 1.0 also occurs inside -1.0.
  return text.replace(at, from.size(), to);
}

// " at line 1 column C" where C is the column of the last character of `piece` in `text`.
std::string at_end_of(const std::string& text, const std::string& piece) {
  // find counts from 0 and columns from 1, so start plus length lands on the last character. For
  // the text beginning {"theme":null the piece "theme":null starts at 1 and has 12 characters,
  // giving column 13, the final l of null.
  return " at line 1 column " + std::to_string(text.find(piece) + piece.size());
}

TEST(AppConfigJson, DefaultTextsBothWays) {
  EXPECT_EQ(config_to_pretty_json(AppConfig{}), kDefaultPretty);
  EXPECT_EQ(config_to_json(AppConfig{}), kDefaultCompact);
  // Both layouts must read back to the same record, so white space between tokens carries no
  // meaning for the reader.
  for (const std::string& text : {kDefaultPretty, kDefaultCompact}) {
    const auto parsed = parse_app_config(text);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(*parsed, AppConfig{});
  }
}

TEST(AppConfigJson, ShippedDefaultFileIsTheFileFormOfTheDefaults) {
  // Ties the shipped file to the defaults compiled into AppConfig: changing one without the other
  // fails here, even if the difference is only a trailing newline.
  EXPECT_EQ(testing::TempConfigHome::read(QUILLON_DEFAULT_CONFIG_PATH), kDefaultPretty);
}

TEST(AppConfigJson, WritesStringsAndNumbersExactly) {
  AppConfig config;
  config.theme = "a\"b\\c\n\x01\xC3\xA9";
  // The sum is not the double nearest to 0.3, so the writer has to give all 17 significant digits.
  // Printing 0.3 would read back as a different value and break the comparison at the end.
  config.volume = 0.1 + 0.2;
  config.stretch_semitones = -3.0;
  config.selected_app_pid = -5;
  // The smallest 32-bit int, written as a subtraction because 2147483648 on its own does not fit
  // in an int.
  config.font_size = -2147483647 - 1;
  const std::string text = config_to_json(config);
  EXPECT_NE(text.find("\"theme\":\"a\\\"b\\\\c\\n\\u0001\xC3\xA9\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"volume\":0.30000000000000004,"), std::string::npos);
  EXPECT_NE(text.find("\"stretch_semitones\":-3.0,"), std::string::npos);
  EXPECT_NE(text.find("\"font_size\":-2147483648,"), std::string::npos);
  EXPECT_NE(text.find("\"selected_app_pid\":-5,"), std::string::npos);
  // The text checks above look at single members of the compact form; this round trip covers the
  // whole record through the spaced form.
  const auto back = parse_app_config(config_to_pretty_json(config));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, config);
}

struct ReadCase {
  const char* name;
  std::string text;
  // Compared in full with the reader's message, position included.
  std::string error;                        // empty: the read succeeds
  // The default initializer lets error rows leave this member out.
  std::optional<AppConfig> expected = {};   // checked when set
};

TEST(AppConfigJson, ReaderCases) {
  AppConfig pid_minus_five;
  pid_minus_five.selected_app_pid = -5;
  AppConfig font_30;
  font_30.font_size = 30;

  const std::string font_float = edited("\"font_size\":24", "\"font_size\":24.0");
  const std::string pid_big = edited("\"selected_app_pid\":null", "\"selected_app_pid\":4294967295");
  const std::string theme_null = edited("\"theme\":\"classic\"", "\"theme\":null");
  const std::string enabled_one = edited("\"stretch_enabled\":true", "\"stretch_enabled\":1");
  const std::string volume_huge = edited("\"volume\":1.0", "\"volume\":1e400");
  const std::string font_exp = edited("\"font_size\":24", "\"font_size\":2e1");
  const std::string speed_text = edited("\"speed\":0.51", "\"speed\":\"fast\"");
  const std::string voice_map = edited("\"voice\":\"Puck\"", "\"voice\":{}");
  std::string without_theme_voice = edited("\"theme\":\"classic\",", "");
  // 15 is the length of "voice":"Puck", with its quotes and trailing comma: 7 + 1 + 6 + 1. With
  // two fields gone, the expected error names theme, the earlier one in record order.
  without_theme_voice.erase(without_theme_voice.find("\"voice\":\"Puck\","), 15);
  const std::string duplicate =
      "{\"theme\":\"classic\",\n \"volume\":1.0,\"volume\":2.0}";
  // The record as a bare array, with values in the same order as the keys. The null in fifteenth
  // place stands for selected_app_pid, which may be left out of an object but not out of an array.
  const std::string sixteen =
      "[\"classic\",1.0,0.51,true,-12.0,-1.0,0.5,\"vi\",\"Puck\",24,\"#000000\",\"translate\","
      "\"Application\",\"default\",null,0]";

  // Whole numbers are accepted for float fields, but 24.0 and 2e1 are refused for an integer field
  // although their values are whole. Positions mark the last character of the offending value or
  // key, or the closing bracket when something is missing: ["classic",1.0] ends at column 15. In
  // the unknown members row, "Theme":5 is skipped and not taken for theme, so key matching is case
  // sensitive.
  const std::vector<ReadCase> cases = {
      {"integer volume", edited("\"volume\":1.0", "\"volume\":1"), "", AppConfig{}},
      {"negative integer float", edited("\"stretch_formant\":-1.0", "\"stretch_formant\":-1"), "",
       AppConfig{}},
      {"font_size 24.0", font_float,
       "invalid type: floating point `24.0`, expected a 32-bit integer" +
           at_end_of(font_float, "\"font_size\":24.0")},
      {"font_size with exponent", font_exp,
       "invalid type: floating point `20.0`, expected a 32-bit integer" + at_end_of(font_exp, "2e1")},
      {"pid out of range", pid_big,
       "invalid value: integer `4294967295`, expected a 32-bit integer" +
           at_end_of(pid_big, "4294967295")},
      {"pid -5", edited("\"selected_app_pid\":null", "\"selected_app_pid\":-5"), "", pid_minus_five},
      {"pid absent", edited(",\"selected_app_pid\":null", ""), "", AppConfig{}},
      {"null theme", theme_null, "invalid type: null, expected a string" +
                                     at_end_of(theme_null, "\"theme\":null")},
      {"boolean from integer", enabled_one, "invalid type: integer `1`, expected a boolean" +
                                                at_end_of(enabled_one, "\"stretch_enabled\":1")},
      {"string for a float", speed_text,
       "invalid type: string \"fast\", expected a 64-bit float" + at_end_of(speed_text, "\"fast\"")},
      {"map for a string", voice_map,
       "invalid type: map, expected a string" + at_end_of(voice_map, "\"voice\":{}")},
      {"not finite", volume_huge, "invalid value: floating point `inf`, expected a finite 64-bit float" +
                                      at_end_of(volume_huge, "1e400")},
      {"missing theme and voice", without_theme_voice,
       "missing field `theme` at line 1 column " + std::to_string(without_theme_voice.size())},
      {"duplicate field", duplicate, "duplicate field `volume` at line 2 column 22"},
      {"byte-order mark", "\xEF\xBB\xBF" + kDefaultCompact,
       "byte-order mark at the start of the text at line 1 column 1"},
      {"trailing junk", kDefaultCompact + " x",
       "trailing characters after the JSON value at line 1 column " +
           std::to_string(kDefaultCompact.size() + 2)},
      {"white space around", " \r\n\t" + kDefaultPretty + "\n\n ", "", AppConfig{}},
      {"empty array", "[]", "invalid length 0, expected 16 values at line 1 column 2"},
      {"string instead of record", "\"x\"",
       "invalid type: string \"x\", expected the record AppConfig at line 1 column 3"},
      {"sixteen values", sixteen, "", AppConfig{}},
      {"array needs pid present", "[\"classic\",1.0]",
       "invalid length 2, expected 16 values at line 1 column 15"},
      {"unknown members skipped",
       edited("\"font_size\":24", "\"extra\":[{\"a\":[1,{}]},{}],\"font_size\":30,\"Theme\":5"), "",
       font_30},
      {"syntax error", "{\"theme\" \"classic\"}",
       "expected ':' after a member key at line 1 column 10"},
  };
  for (const auto& c : cases) {
    // Puts the row's name into any failure message, since all rows share the same assertions.
    SCOPED_TRACE(c.name);
    const auto parsed = parse_app_config(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(parsed.ok()) << parsed.error();
      if (c.expected) {
        EXPECT_EQ(*parsed, *c.expected);
      }
    } else {
      // Fatal, so that error() is not asked of a read that succeeded.
      ASSERT_FALSE(parsed.ok());
      EXPECT_EQ(parsed.error(), c.error);
    }
  }
}

TEST(AppConfigJson, AbsentPidAndUnknownMembersVanishOnTheNextWrite) {
  // Swaps the optional pid for an unknown member. The next write brings the pid back as null and
  // drops zzz, so a rewrite gives the standard text whatever the input contained.
  const auto parsed = parse_app_config(
      edited(",\"selected_app_pid\":null", ",\"zzz\":[{\"nested\":true}]"));
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_FALSE(parsed->selected_app_pid.has_value());
  EXPECT_EQ(config_to_json(*parsed), kDefaultCompact);
}

TEST(AppConfigArgument, ReadsTheConfigMemberWithoutPositions) {
  // Wraps the config text in a parsed argument object with an unrelated member beside it. Parsing
  // happens here, so the reader under test gets a value tree with no line or column to report.
  const auto args_with = [](const std::string& config_text) {
    return nlohmann::json::parse("{\"config\":" + config_text + ",\"other\":1}");
  };
  struct Case {
    const char* name;
    nlohmann::json args;
    std::string error;
  };
  // The messages match those of the text reader, minus the " at line ..." ending. An argument that
  // is not an object at all gets the same missing key message as an object without config.
  const std::vector<Case> cases = {
      {"defaults", args_with(kDefaultCompact), ""},
      {"pid missing", args_with(edited(",\"selected_app_pid\":null", "")), ""},
      {"extra member", args_with(edited("\"theme\"", "\"x\":[],\"theme\"")), ""},
      {"no config", nlohmann::json::parse("{\"cfg\":{}}"),
       "command save_config missing required key config"},
      {"args not an object", nlohmann::json::array(),
       "command save_config missing required key config"},
      {"null config", nlohmann::json::parse("{\"config\":null}"),
       "invalid type: null, expected the record AppConfig"},
      {"fractional font size", args_with(edited("\"font_size\":24", "\"font_size\":24.5")),
       "invalid type: floating point `24.5`, expected a 32-bit integer"},
      {"missing theme", args_with(edited("\"theme\":\"classic\",", "")), "missing field `theme`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = config_from_command_arg(c.args);
    if (c.error.empty()) {
      ASSERT_TRUE(read.ok()) << read.error();
      // Each accepted row must give the plain defaults, whether the pid was left out or an unknown
      // member was added.
      EXPECT_EQ(*read, AppConfig{});
    } else {
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace quillon
