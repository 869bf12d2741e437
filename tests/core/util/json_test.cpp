/*
 * Pins down the strict JSON reader, the writer and the number formatters through inputs with exact
 * expected results. The reader runs in sorted and declared-order forms, and either gives its error
 * as one text or, in the detailed forms, as separate fields such as kind, line and column. The
 * writer turns a value back into compact or indented text, and the last test closes the loop by
 * reading, writing and reading again. Each test builds its own data, so they can run in any order.
 */
#include "core/util/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace quillon {
namespace {

using json::ReadErrorKind;

struct BadCase {
  const char* name;
  std::string text;
  ReadErrorKind kind;
  // Lines and columns start at 1, and a column counts characters, not bytes: in {"éé": tru} the
  // fault is the closing brace, byte 13 but column 11.
  std::size_t line;
  std::size_t column;
};

TEST(JsonReadStrict, RefusesFaultsWithTheirPosition) {
  // A repeated name is reported at its closing quote: in the deep case the second "k" fills
  // columns 14 to 16, and 16 is expected. Text that ends too early is reported one past its last
  // character, so the six characters of {"a":1 give column 7. Ill-formed UTF-8 and a lone
  // surrogate escape are reported where they start.
  const std::vector<BadCase> cases = {
      {"bom", "\xEF\xBB\xBF{}", ReadErrorKind::ByteOrderMark, 1, 1},
      {"duplicate top", "{\"a\":1,\n \"a\":2}", ReadErrorKind::Duplicate, 2, 4},
      {"duplicate deep", "{\"x\":[{\"k\":1,\"k\":2}]}", ReadErrorKind::Duplicate, 1, 16},
      {"trailing junk", "{} x", ReadErrorKind::Trailing, 1, 4},
      {"second value", "1 2", ReadErrorKind::Trailing, 1, 3},
      {"bad utf8 in string", "[\"a\xC3(\"]", ReadErrorKind::InvalidUtf8, 1, 4},
      {"overlong utf8", "\"\xC0\xAF\"", ReadErrorKind::InvalidUtf8, 1, 2},
      {"encoded surrogate", "\"\xED\xA0\x80\"", ReadErrorKind::InvalidUtf8, 1, 2},
      {"lone surrogate escape", "\"\\ud800x\"", ReadErrorKind::InvalidUtf8, 1, 2},
      {"column counts characters", "{\"\xC3\xA9\xC3\xA9\": tru}", ReadErrorKind::Syntax, 1, 11},
      {"empty", "", ReadErrorKind::Syntax, 1, 1},
      {"white space only", " \n ", ReadErrorKind::Syntax, 2, 2},
      {"unclosed object", "{\"a\":1", ReadErrorKind::Syntax, 1, 7},
      {"trailing comma", "[1,]", ReadErrorKind::Syntax, 1, 4},
      {"leading zero", "01", ReadErrorKind::Syntax, 1, 2},
      {"bare fraction", "1.", ReadErrorKind::Syntax, 1, 3},
      {"raw control char", "\"a\tb\"", ReadErrorKind::Syntax, 1, 3},
      {"single quotes", "{'a':1}", ReadErrorKind::Syntax, 1, 2},
      {"bad escape", "\"\\x\"", ReadErrorKind::Syntax, 1, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto outcome = json::read_strict_detailed(c.text);
    // A failed ASSERT leaves the whole test, so a text accepted by mistake also keeps the later
    // cases from running.
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error.kind, c.kind);
    EXPECT_EQ(outcome.error.line, c.line);
    EXPECT_EQ(outcome.error.column, c.column);
    // Both flavours agree.
    const auto ordered = json::read_strict_ordered_detailed(c.text);
    ASSERT_FALSE(ordered.ok());
    EXPECT_EQ(ordered.error.column, c.column);
  }
}

TEST(JsonReadStrict, ErrorTextNamesPositionButNeverTheInput) {
  const auto r = json::read_strict("{\"secret-key\":1,\"secret-key\":2}");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "duplicate member at line 1 column 28");
  EXPECT_EQ(r.error().find("secret"), std::string::npos);

  const auto detailed = json::read_strict_detailed("{\"a\":{\"b\":1,\"b\":1}}");
  ASSERT_FALSE(detailed.ok());
  EXPECT_EQ(detailed.error.key, "b");
  // Two objects are open around the repeated b, hence depth 2.
  EXPECT_EQ(detailed.error.depth, 2u);
}

TEST(JsonReadStrict, AllowedDuplicateTakesTheLaterValueInPlace) {
  json::ReadOptions options;
  // The callback decides by name, so "ok" may repeat while "no" is still refused below. The later
  // 2 lands where "ok" first stood, ahead of z.
  options.allow_duplicate = [](std::string_view key) { return key == "ok"; };
  const auto ordered = json::read_strict_ordered("{\"ok\":1,\"z\":0,\"ok\":2}", options);
  ASSERT_TRUE(ordered.ok()) << ordered.error();
  EXPECT_EQ(json::write_compact(*ordered), "{\"ok\":2,\"z\":0}");
  EXPECT_FALSE(json::read_strict("{\"no\":1,\"no\":2}", options).ok());
}

TEST(JsonReadStrict, NestingLimitCountsContainers) {
  json::ReadOptions options;
  // Only arrays and objects count: the 1 inside three arrays fits, while the brace at column 4
  // would open a fourth container.
  options.max_depth = 3;
  EXPECT_TRUE(json::read_strict("[[[1]]]", options).ok());
  const auto deep = json::read_strict_detailed("[[[{}]]]", options);
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error.kind, ReadErrorKind::TooDeep);
  EXPECT_EQ(deep.error.column, 4u);

  // The default limit holds against a hostile input without exhausting the stack.
  const std::string bomb(100000, '[');
  // No bracket is ever closed, so getting TooDeep instead of Syntax shows that the limit acts
  // while containers open, before the end of the text is reached.
  EXPECT_EQ(json::read_strict_detailed(bomb).error.kind, ReadErrorKind::TooDeep);
}

TEST(JsonReadStrict, ReadsValuesWithTheirNumberKinds) {
  const auto r = json::read_strict(
      " {\"u\": 7, \"i\": -5, \"f\": 24.0, \"e\": 1e2, \"big\": 18446744073709551616,"
      " \"s\": \"\\u00e9\\ud83d\\ude00\\n\", \"b\": [true, false, null], \"huge\": 1e400} \r\n");
  ASSERT_TRUE(r.ok()) << r.error();
  const auto& v = *r;
  EXPECT_TRUE(v["u"].is_number_unsigned());
  // In nlohmann::json is_number_integer() is true for unsigned values too, so the second check is
  // the one that tells -5 from 7.
  EXPECT_TRUE(v["i"].is_number_integer() && !v["i"].is_number_unsigned());
  EXPECT_TRUE(v["f"].is_number_float());
  EXPECT_TRUE(v["e"].is_number_float());
  // This is 2^64, one more than an unsigned 64-bit integer can hold, so it becomes a double
  // instead of an error.
  EXPECT_TRUE(v["big"].is_number_float());
  EXPECT_EQ(v["s"].get<std::string>(), "\xC3\xA9\xF0\x9F\x98\x80\n");
  EXPECT_TRUE(std::isinf(v["huge"].get<double>()));
}

TEST(JsonReadStrict, ReportsValueEndsForRecordReaders) {
  std::vector<std::string> seen;
  json::ReadOptions options;
  options.on_value = [&](const json::ValueEnd& end) {
    // Each entry is depth, member name or array index, then the line and column of the value's
    // last character.
    seen.push_back(fmt::format("{}:{}:{}:{}", end.depth,
                               end.in_object ? std::string(end.key) : std::to_string(end.index),
                               end.last.line, end.last.column));
  };
  ASSERT_TRUE(json::read_strict("{\"a\": [1, 22],\n \"b\": \"x\"}", options).ok());
  // A value is reported when it ends, so the elements precede "a" and the root comes last, at
  // depth 0 and index 0. The end is inclusive: 22 fills columns 11 and 12, giving 12.
  EXPECT_EQ(seen, (std::vector<std::string>{"2:0:1:8", "2:1:1:12", "1:a:1:13", "1:b:2:9",
                                            "0:0:2:10"}));
}

TEST(JsonWrite, SortedAndDeclaredOrderInBothLayouts) {
  nlohmann::json sorted;
  // The explicit array() calls matter: nlohmann::json reads a braced list of pairs that start with
  // a string as an object, which would turn this into {"flat": [1.0,-2.0]}.
  sorted["preset_custom"] = nlohmann::json::array({nlohmann::json::array({"flat", {1.0, -2.0}})});
  sorted["gains"] = nlohmann::json::array();
  sorted["enabled"] = true;
  EXPECT_EQ(json::write_compact(sorted),
            "{\"enabled\":true,\"gains\":[],\"preset_custom\":[[\"flat\",[1.0,-2.0]]]}");
  EXPECT_EQ(json::write_pretty(sorted),
            "{\n"
            "  \"enabled\": true,\n"
            "  \"gains\": [],\n"
            "  \"preset_custom\": [\n"
            "    [\n"
            "      \"flat\",\n"
            "      [\n"
            "        1.0,\n"
            "        -2.0\n"
            "      ]\n"
            "    ]\n"
            "  ]\n"
            "}");

  // Unlike the sorted type above, ordered_json keeps insertion order, so z stays ahead of a.
  nlohmann::ordered_json declared;
  declared["z"] = nullptr;
  declared["a"] = nlohmann::ordered_json::object();
  declared["n"] = -3;
  EXPECT_EQ(json::write_compact(declared), "{\"z\":null,\"a\":{},\"n\":-3}");
  EXPECT_EQ(json::write_pretty(declared), "{\n  \"z\": null,\n  \"a\": {},\n  \"n\": -3\n}");
}

TEST(JsonWrite, EscapesAndReplacesBrokenUtf8) {
  // Control character 1 is escaped, while 0x7f, the slash and the valid é pass through unchanged.
  // The three bad bytes give two replacement characters: one for 0xFF and one for the cut-off
  // sequence 0xE2 0x82.
  const nlohmann::json value = std::string("q\"\\\n\x01\x7f/\xC3\xA9 \xFF\xE2\x82 end");
  EXPECT_EQ(json::write_compact(value),
            "\"q\\\"\\\\\\n\\u0001\x7f/\xC3\xA9 \xEF\xBF\xBD\xEF\xBF\xBD end\"");
  nlohmann::json key_broken;
  key_broken[std::string("k\xFF")] = 1;
  EXPECT_EQ(json::write_compact(key_broken), "{\"k\xEF\xBF\xBD\":1}");
}

TEST(JsonUtf8, ValidityMatchesTheReader) {
  // The NUL case passes its length, since a plain literal would end at the NUL and test only "a".
  const std::vector<std::pair<std::string, bool>> cases = {
      {"plain", true},          {"\xC3\xA9\xF0\x9F\x98\x80", true}, {"\xC3", false},
      {"\xC0\xAF", false},      {"\xED\xA0\x80", false},         {"\xF4\x90\x80\x80", false},
      {std::string("a\0b", 3), true},
  };
  for (const auto& [text, valid] : cases) {
    EXPECT_EQ(json::is_valid_utf8(text), valid) << text;
    // Raw NUL is a control character to the reader, not a UTF-8 fault.
    EXPECT_EQ(json::read_strict("\"" + text + "\"").ok(), valid && text.find('\0') == std::string::npos);
  }
}

TEST(JsonFormat, NumberTexts) {
  struct Case {
    double value;
    const char* f64;
    const char* log;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // The two formats part on whole numbers, exponents and non-finite values: 1.5e-7 keeps its
  // exponent in the first and is written out in the second, and NaN is null in one but NaN in the
  // other.
  const std::vector<Case> cases = {
      {1.0, "1.0", "1"},
      {-12.0, "-12.0", "-12"},
      {0.51, "0.51", "0.51"},
      {-12.5, "-12.5", "-12.5"},
      {0.0, "0.0", "0"},
      {static_cast<double>(0.3f), "0.30000001192092896", "0.30000001192092896"},
      {8000.0, "8000.0", "8000"},
      {1e16, "1e16", "10000000000000000"},
      {123456789012345.0, "123456789012345.0", "123456789012345"},
      {0.0001, "0.0001", "0.0001"},
      {1.5e-7, "1.5e-7", "0.00000015"},
      {std::nan(""), "null", "NaN"},
      {-inf, "null", "-inf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.f64);
    EXPECT_EQ(json::format_f64(c.value), c.f64);
    EXPECT_EQ(json::format_log_number(c.value), c.log);
  }
}

TEST(JsonFormat, F32TextsAndExactStorage) {
  struct Case {
    float value;
    const char* text;
  };
  const std::vector<Case> cases = {
      {0.3f, "0.3"},         {-50.0f, "-50.0"},  {2.5f, "2.5"},  {0.1f, "0.1"},
      {16777216.0f, "16777216.0"}, {3.4028235e38f, "3.4028235e38"},
      {1e-10f, "1e-10"},     {-0.0f, "-0.0"},  {1e14f, "100000000000000.0"}, {1e-6f, "1e-6"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(json::format_f32(c.value), c.text);
    // Stored through exact_f32, the writer shows the same 32-bit text.
    EXPECT_EQ(json::write_compact(nlohmann::json(json::exact_f32(c.value))), c.text);
    // NaN is unequal even to itself, so the comparison would fail for the last case.
    if (std::isfinite(c.value)) {
      EXPECT_EQ(static_cast<float>(json::exact_f32(c.value)), c.value);
    }
  }
}

TEST(JsonRoundTrip, WrittenTextReadsBackEqual) {
  const auto first = json::read_strict_ordered(
      "{\"b\":[0.1,-0.0,1e300,5e-324,-9223372036854775808,18446744073709551615],\"a\":\"\\u0000x\"}");
  ASSERT_TRUE(first.ok()) << first.error();
  const std::string pretty = json::write_pretty(*first);
  const auto second = json::read_strict_ordered(pretty);
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(*first, *second);
  // -0.0 and 0.0 compare equal as numbers, so only this comparison of texts would notice a lost
  // sign.
  EXPECT_EQ(json::write_compact(*second), json::write_compact(*first));
}

}  // namespace
}  // namespace quillon
