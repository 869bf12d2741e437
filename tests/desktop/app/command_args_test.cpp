/*
 * Pins how a command's JSON arguments become typed C++ values, and the exact error text when they
 * cannot. One test goes through a registry of small echo commands, so that an outcome shows the
 * reading and the encoded reply together. Another calls read_args directly with the row of
 * start_translation, which keeps the typed tuple and lets a missing optional be told from an empty
 * text. Error texts are compared whole, so a changed word or quote fails a case.
 */
#include "desktop/native/app/command_args.hpp"
#include "desktop/native/app/command_registry.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillon {
namespace {

using nlohmann::json;

// Bodies that echo what they were given, so a case shows both the reading and the reply.
CommandRegistry echo_registry() {
  // The parameter types of each lambda decide what its arguments are read as, so these signatures
  // are part of the test: float, u64, bool, string and the nested lists each reach a different
  // reader. The argument names are not given here; they show up in the expected errors.
  CommandRegistry registry;
  EXPECT_TRUE(registry.add("set_volume", [](float volume) { return json(volume); }).ok());
  EXPECT_TRUE(registry.add("eq_get_gain", [](std::uint64_t band) { return json(band); }).ok());
  EXPECT_TRUE(registry.add("eq_set_enabled", [](bool enabled) { return enabled; }).ok());
  EXPECT_TRUE(registry.add("set_save_path", [](const std::string& path) { return path; }).ok());
  EXPECT_TRUE(registry
                  .add("eq_save_settings",
                       [](std::vector<float> gains, bool enabled,
                          const std::vector<NamedNumbers>& presets) {
                         json out = {{"gains", gains}, {"enabled", enabled}};
                         // The "presets" key is created by the first push, so a reply to an empty
                         // list has no such key. Each preset goes out in the shape it came in, a
                         // pair of name and numbers such as ["Warm",[2.0,3.0]].
                         for (const auto& p : presets) out["presets"].push_back({p.name, p.values});
                         return out;
                       })
                  .ok());
  return registry;
}

// One call and its expected outcome. The reply is compared as text, so number formatting and key
// order count: objects come out with sorted keys, which puts "enabled" before "gains" whatever the
// order of insertion.
struct Case {
  const char* command;
  json args;
  bool ok;
  std::string reply;  // compact JSON: the result, or the rejection's JSON string
};

TEST(CommandArgs, ReadsEachTypeAndRejectsWithTheShellsTexts) {
  const CommandRegistry registry = echo_registry();
  // Numbers widen in one direction only. The integer 1 is accepted as a float and comes back as
  // 1.0, but 2.0 is refused as a u64 although it is whole. The largest u64, 18446744073709551615,
  // must come back digit for digit, which a detour through double would not manage. An array in
  // place of the argument object counts as a missing key, while a bytes payload has a text of its
  // own. Preset pairs need exactly two elements: ["b"] fails with length 1 and ["a",[1],3] with
  // length 3.
  const std::vector<Case> cases = {
      {"set_volume", json::parse(R"({"volume":1})"), true, "1.0"},
      {"set_volume", json::parse(R"({"volume":0.5,"other":"ignored"})"), true, "0.5"},
      {"set_volume", json::parse(R"({"volume":"1"})"), false,
       R"("invalid args `volume` for command `set_volume`: invalid type: string \"1\", expected f32")"},
      {"set_volume", json::parse(R"({"volume":null})"), false,
       R"("invalid args `volume` for command `set_volume`: invalid type: null, expected f32")"},
      {"set_volume", json::parse("{}"), false,
       R"("invalid args `volume` for command `set_volume`: command set_volume missing required key volume")"},
      {"set_volume", json::parse("[1]"), false,
       R"("invalid args `volume` for command `set_volume`: command set_volume missing required key volume")"},
      {"set_volume", json::binary({1, 2}), false,
       R"("invalid args `volume` for command `set_volume`: command set_volume expected a value for key volume but the IPC call used a bytes payload")"},
      {"eq_get_gain", json::parse(R"({"band":3})"), true, "3"},
      {"eq_get_gain", json::parse(R"({"band":18446744073709551615})"), true,
       "18446744073709551615"},
      {"eq_get_gain", json::parse(R"({"band":-1})"), false,
       R"("invalid args `band` for command `eq_get_gain`: invalid value: integer `-1`, expected u64")"},
      {"eq_get_gain", json::parse(R"({"band":1.5})"), false,
       R"("invalid args `band` for command `eq_get_gain`: invalid type: floating point `1.5`, expected u64")"},
      {"eq_get_gain", json::parse(R"({"band":2.0})"), false,
       R"("invalid args `band` for command `eq_get_gain`: invalid type: floating point `2.0`, expected u64")"},
      {"eq_get_gain", json::parse(R"({"band":[3]})"), false,
       R"("invalid args `band` for command `eq_get_gain`: invalid type: sequence, expected u64")"},
      {"eq_set_enabled", json::parse(R"({"enabled":1})"), false,
       R"("invalid args `enabled` for command `eq_set_enabled`: invalid type: integer `1`, expected a boolean")"},
      {"set_save_path", json::parse(R"({"path":true})"), false,
       R"("invalid args `path` for command `set_save_path`: invalid type: boolean `true`, expected a string")"},
      {"set_save_path", json::parse(R"({"path":{"a":1}})"), false,
       R"("invalid args `path` for command `set_save_path`: invalid type: map, expected a string")"},
      {"set_save_path", json::parse(R"({"path":""})"), true, R"("")"},
      // gains is read first: its absence is reported although enabled is wrong too.
      {"eq_save_settings", json::parse(R"({"enabled":"yes","presetCustom":[]})"), false,
       R"("invalid args `gains` for command `eq_save_settings`: command eq_save_settings missing required key gains")"},
      {"eq_save_settings", json::parse(R"({"gains":[1,"a"],"enabled":true,"presetCustom":[]})"),
       false,
       R"("invalid args `gains` for command `eq_save_settings`: invalid type: string \"a\", expected f32")"},
      {"eq_save_settings", json::parse(R"({"gains":[0,-1.5],"enabled":false,"presetCustom":[["Warm",[2,3]]]})"),
       true, R"({"enabled":false,"gains":[0.0,-1.5],"presets":[["Warm",[2.0,3.0]]]})"},
      {"eq_save_settings", json::parse(R"({"gains":[],"enabled":true,"presetCustom":[["a",[1]],["b"]]})"),
       false,
       R"("invalid args `presetCustom` for command `eq_save_settings`: invalid length 1, expected a tuple of size 2")"},
      {"eq_save_settings", json::parse(R"({"gains":[],"enabled":true,"presetCustom":[["a",[1],3]]})"),
       false,
       R"("invalid args `presetCustom` for command `eq_save_settings`: invalid length 3, expected fewer elements in array")"},
      {"eq_save_settings", json::parse(R"({"gains":[],"enabled":true,"presetCustom":[{"a":[1]}]})"),
       false,
       R"("invalid args `presetCustom` for command `eq_save_settings`: invalid type: map, expected a tuple of size 2")"},
      {"eq_save_settings", json::parse(R"({"gains":[],"enabled":true,"presetCustom":[[1,[1]]]})"),
       false,
       R"("invalid args `presetCustom` for command `eq_save_settings`: invalid type: integer `1`, expected a string")"},
  };
  for (const auto& c : cases) {
    // An unregistered name gives null; the ASSERT stops the test there, before the pointer is
    // used.
    const CommandHandlers* handlers = registry.find(c.command);
    ASSERT_NE(handlers, nullptr) << c.command;
    const CommandOutcome outcome = handlers->run_sync(c.args);
    EXPECT_EQ(outcome.ok, c.ok) << c.command << ' ' << c.args.dump();
    // A rejection is itself a JSON string, so its expected text includes the outer quotes and has
    // inner quotes escaped.
    EXPECT_EQ(outcome.json, c.reply) << c.command << ' ' << c.args.dump();
  }
}

TEST(CommandArgs, QuotesOffendingTextsWithEscapes) {
  EXPECT_EQ(describe_json_value(json("a\"b\\c\nd\x01")), R"(string "a\"b\\c\nd\u{1}")");
  // Letters outside ASCII are printed as they are, not escaped.
  EXPECT_EQ(describe_json_value(json("Grüße")), "string \"Grüße\"");
}

// Reads the arguments of start_translation into a tuple whose positions follow the command's row:
// 1 is sourceLang, 2 is mode and 9 is appPid. Args has to list the types in that same order, and a
// change to the row must be repeated here.
TEST(CommandArgs, OptionalsAreNoneWhenMissingOrNullAndKeepEmptyTexts) {
  const CommandSpec& row = *find_command("start_translation");
  using Args = std::tuple<std::string, std::optional<std::string>, std::optional<std::string>,
                          std::optional<std::string>, std::string, std::string, std::string,
                          std::optional<std::string>, std::optional<std::string>,
                          std::optional<std::uint32_t>, std::optional<std::string>>;
  // The default-made Args serves only to spell out the type list: apply unpacks it, decltype takes
  // each type for read_args, and the values themselves are never used.
  auto read = [&](const char* text) {
    return std::apply([&](auto... none) { return read_args<decltype(none)...>(row, json::parse(text)); },
                      Args{});
  };

  // Holds the required arguments only, plus two optionals given as null. A key left out and a key
  // set to null must read the same.
  auto minimal = read(R"({"targetLang":"de","serverUrl":"wss://s","apiKey":"k","platform":"linux",
                          "mode":null,"appPid":null})");
  ASSERT_TRUE(minimal.ok()) << minimal.error();
  EXPECT_EQ(std::get<1>(*minimal), std::nullopt);  // sourceLang missing
  EXPECT_EQ(std::get<2>(*minimal), std::nullopt);  // mode null
  EXPECT_EQ(std::get<9>(*minimal), std::nullopt);  // appPid null

  // An empty sourceLang stays a present, empty text and does not turn into none. 4294967295 is
  // 2^32 - 1, the largest appPid that fits.
  auto full = read(R"({"targetLang":"de","sourceLang":"","serverUrl":"wss://s","apiKey":"k",
                       "platform":"linux","appPid":4294967295})");
  ASSERT_TRUE(full.ok()) << full.error();
  EXPECT_EQ(std::get<1>(*full), std::optional<std::string>(""));
  EXPECT_EQ(std::get<9>(*full), std::optional<std::uint32_t>(4294967295u));

  struct Bad {
    const char* args;
    const char* error;
  };
  // Being optional excuses a missing or null argument, not a wrong one: appPid fails at
  // 4294967296, one past the u32 range, and at -1, and voice fails as a number. The last case
  // leaves out serverUrl, which is not optional, so its absence is an error.
  for (const Bad& bad : std::vector<Bad>{
           {R"({"targetLang":"de","serverUrl":"s","apiKey":"k","platform":"p","appPid":4294967296})",
            "invalid args `appPid` for command `start_translation`: invalid value: integer "
            "`4294967296`, expected u32"},
           {R"({"targetLang":"de","serverUrl":"s","apiKey":"k","platform":"p","appPid":-1})",
            "invalid args `appPid` for command `start_translation`: invalid value: integer `-1`, "
            "expected u32"},
           {R"({"targetLang":"de","serverUrl":"s","apiKey":"k","platform":"p","voice":7})",
            "invalid args `voice` for command `start_translation`: invalid type: integer `7`, "
            "expected a string"},
           {R"({"targetLang":"de","apiKey":"k","platform":"p"})",
            "invalid args `serverUrl` for command `start_translation`: command start_translation "
            "missing required key serverUrl"},
       }) {
    auto result = read(bad.args);
    ASSERT_FALSE(result.ok()) << bad.args;
    EXPECT_EQ(result.error(), bad.error);
  }
}

}  // namespace
}  // namespace quillon
