/*
 * Checks which bodies a command registry accepts and how it turns their results into JSON replies.
 * Tests fill a registry of their own through add or add_reading_args, then use find and run_sync
 * where they need the result of a call. Registration is held against the command table, so the
 * names and parameter types used here must agree with the rows there. An outcome carries a success
 * flag and a JSON text, and the tests compare that text byte for byte.
 */
#include "desktop/native/app/command_registry.hpp"

#include <boost/asio/awaitable.hpp>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>
#include <string>

namespace quillon {
namespace {

using boost::asio::awaitable;

TEST(CommandRegistry, RefusesBodiesThatDoNotMatchTheirRow) {
  CommandRegistry registry;
  struct Refused {
    const char* what;
    Status status;
    const char* error;
  };
  // All five add calls run while this array is built, on one registry, so the empty name list
  // after the loop shows that a refused body leaves no entry behind.
  const Refused refused[] = {
      {"unknown name", registry.add("set_Volume", [](float) {}),
       "no command named set_Volume in the command table"},
      {"wrong type", registry.add("set_volume", [](std::uint64_t) {}),
       "command set_volume reads (number) but its body takes (unsigned integer)"},
      {"wrong arity", registry.add("save_translations_raw", [](std::string) {}),
       "command save_translations_raw reads (text, text) but its body takes (text)"},
      {"sync body for async row", registry.add("check_for_update", [] {}),
       "command check_for_update is asynchronous but its body is synchronous"},
      {"async body for sync row", registry.add("eq_reset", []() -> awaitable<void> { co_return; }),
       "command eq_reset is synchronous but its body is asynchronous"},
  };
  for (const auto& r : refused) {
    ASSERT_FALSE(r.status.ok()) << r.what;
    EXPECT_EQ(r.status.error(), r.error) << r.what;
  }
  EXPECT_TRUE(registry.registered_names().empty());

  // The name was refused above for its parameter type, and that refusal does not use it up. Only
  // the second accepted body counts as a duplicate.
  ASSERT_TRUE(registry.add("set_volume", [](float) {}).ok());
  Status twice = registry.add("set_volume", [](float) {});
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.error(), "command set_volume already has a body");
}

TEST(CommandRegistry, BodiesThatReadTheirOwnArgumentsAreCheckedForNameAndKind) {
  CommandRegistry registry;
  // The body picks its key out of the arguments itself, so its signature gives the registry no
  // parameter types to compare. It builds its JSON by hand: path p goes out as p between double
  // quotes.
  auto reads_path = [](const nlohmann::json& args) -> Result<RawJson> {
    auto path = read_arg<std::string>("set_save_path", args, "path");
    if (!path) return std::move(path).take_error();
    return RawJson{"\"" + *path + "\""};
  };
  EXPECT_FALSE(registry.add_reading_args("set_savepath", reads_path).ok());
  Status async_body = registry.add_reading_args(
      "set_save_path", [](const nlohmann::json&) -> awaitable<void> { co_return; });
  ASSERT_FALSE(async_body.ok());
  EXPECT_EQ(async_body.error(), "command set_save_path is synchronous but its body is asynchronous");

  ASSERT_TRUE(registry.add_reading_args("set_save_path", reads_path).ok());
  // Both ways of adding share one entry per name, so add is refused after add_reading_args has
  // succeeded.
  EXPECT_FALSE(registry.add("set_save_path", [](std::string) {}).ok());
  const CommandHandlers* handlers = registry.find("set_save_path");
  ASSERT_NE(handlers, nullptr);
  EXPECT_EQ(handlers->run_sync({{"path", "p"}}).json, "\"p\"");
  // An empty object makes read_arg fail. The body returns that error, and it reaches the caller as
  // a JSON string with ok set to false.
  const CommandOutcome missing = handlers->run_sync(nlohmann::json::object());
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.json,
            "\"invalid args `path` for command `set_save_path`: command set_save_path missing "
            "required key path\"");
}

TEST(CommandRegistry, OnlyRegisteredBodiesAreFound) {
  CommandRegistry registry;
  ASSERT_TRUE(registry.add("get_engine_state", [] { return std::string("Idle"); }).ok());
  EXPECT_NE(registry.find("get_engine_state"), nullptr);
  EXPECT_EQ(registry.find("get_history"), nullptr);  // in the table, no body yet
  EXPECT_EQ(registry.find("no_such_command"), nullptr);
}

TEST(CommandRegistry, RepliesByResultKind) {
  CommandRegistry registry;
  ASSERT_TRUE(registry.add("eq_reset", [] {}).ok());
  ASSERT_TRUE(registry.add("set_save_path", [](std::string path) -> Status {
    if (path.empty()) return fail("Failed: \"{}\"", "bad\xff");
    return {};
  }).ok());
  // A successful result that holds an empty optional must give null with no error, the same text
  // that a body without a result gives.
  ASSERT_TRUE(registry.add("get_save_path", []() -> Result<std::optional<std::string>> {
    return std::optional<std::string>();
  }).ok());
  ASSERT_TRUE(registry.add("get_elapsed_seconds", [] { return std::uint64_t{42}; }).ok());
  ASSERT_TRUE(registry.add("get_stretch_semitones", [] { return 0.3f; }).ok());
  // One value for each number rule: -12 keeps its fraction as -12.0, 0.1f stays 0.1 although as a
  // double it is 0.10000000149, and NaN becomes null because JSON has no way to write it.
  ASSERT_TRUE(registry.add("eq_get_all_gains", [] {
    return std::vector<float>{-12.0f, 0.1f, std::numeric_limits<float>::quiet_NaN()};
  }).ok());

  const nlohmann::json none = nlohmann::json::object();
  EXPECT_EQ(registry.find("eq_reset")->run_sync(none).json, "null");
  EXPECT_EQ(registry.find("get_save_path")->run_sync(none).json, "null");
  EXPECT_EQ(registry.find("get_elapsed_seconds")->run_sync(none).json, "42");
  // 32-bit results keep their own shortest form, not that of the widened double.
  EXPECT_EQ(registry.find("get_stretch_semitones")->run_sync(none).json, "0.3");
  EXPECT_EQ(registry.find("eq_get_all_gains")->run_sync(none).json, "[-12.0,0.1,null]");

  auto ok = registry.find("set_save_path")->run_sync({{"path", "/tmp/x"}});
  EXPECT_TRUE(ok.ok);
  EXPECT_EQ(ok.json, "null");
  // The error text becomes a JSON string; invalid UTF-8 in it is replaced, not thrown.
  auto bad = registry.find("set_save_path")->run_sync({{"path", ""}});
  EXPECT_FALSE(bad.ok);
  // The three bytes EF BF BD are U+FFFD in UTF-8 and stand where the single byte FF was. The
  // quotes inside the message come back escaped.
  EXPECT_EQ(bad.json, "\"Failed: \\\"bad\xEF\xBF\xBD\\\"\"");
}

}  // namespace
}  // namespace quillon
