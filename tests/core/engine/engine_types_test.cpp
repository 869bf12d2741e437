/*
 * Tests the text and JSON that engine errors, states and event payloads produce. Errors and states
 * are built through factory functions and compared with exact strings, so a change in wording, key
 * order or escaping fails here. An error state has two forms: text() includes its message, quoted
 * by quote_escaped, while event_payload() is a bare JSON string.
 */
#include "core/engine/engine_error.hpp"
#include "core/engine/engine_state.hpp"
#include "core/engine/payloads.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace quillon {
namespace {

TEST(EngineErrorKind, DisplaysEveryKindWithItsPayload) {
  struct Case {
    EngineErrorKind error;
    std::string display;
  };
  const std::vector<Case> cases = {
      {EngineErrorKind::network("refused"), "Network error: refused"},
      {EngineErrorKind::protocol("bad frame"), "Protocol error: bad frame"},
      {EngineErrorKind::auth("401"), "Authentication error: 401"},
      {EngineErrorKind::audio("no device"), "Audio hardware error: no device"},
      {EngineErrorKind::serialization("line 1, column 2: x"), "Serialization error: line 1, column 2: x"},
      {EngineErrorKind::base64("invalid length 3"), "Base64 error: invalid length 3"},
      {EngineErrorKind::server("quota"), "Server error: quota"},
      {EngineErrorKind::conflict("429"), "API conflict / rate limited: 429"},
      {EngineErrorKind::internal("bug"), "Internal error: bug"},
      {EngineErrorKind::unknown(), "Unknown error occurred"},
      {EngineErrorKind::network(""), "Network error: "},  // empty payload keeps the separator
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.display);
}

TEST(EngineState, TextAndEventPayloadOfEveryState) {
  struct Case {
    EngineState state;
    std::string text;
    std::string payload;
  };
  // A default-constructed state is Idle. In the first error case text() escapes the quote and the
  // newline, so the result stays on one line.
  const std::vector<Case> cases = {
      {EngineState(), "Idle", R"("Idle")"},
      {EngineState::connecting(), "Connecting", R"("Connecting")"},
      {EngineState::streaming(), "Streaming", R"("Streaming")"},
      {EngineState::stopping(), "Stopping", R"("Stopping")"},
      // The event never carries the message.
      {EngineState::error("a\"b\nc"), R"(Error("a\"b\nc"))", R"("Error")"},
      {EngineState::error(""), R"(Error(""))", R"("Error")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.state.text(), c.text);
    EXPECT_EQ(c.state.event_payload(), c.payload);
  }
}

TEST(EngineState, ErrorTextEscapesOnlyWhatCannotBePrinted) {
  struct Case {
    std::string message;
    std::string quoted;
  };
  const std::vector<Case> cases = {
      {"back\\slash", R"("back\\slash")"},
      {std::string("t\tr\rz\0", 6), R"("t\tr\rz\0")"},
      {"bell\x07 esc\x1b del\x7f", R"("bell\u{7} esc\u{1b} del\u{7f}")"},             // Cc
      {"zw\u200bsp bom\ufeff", R"("zw\u{200b}sp bom\u{feff}")"},                      // Cf
      {"line\u2028para\u2029", R"("line\u{2028}para\u{2029}")"},                      // Zl, Zp
      {"pua\ue000 unassigned\u0378", R"("pua\u{e000} unassigned\u{378}")"},           // Co, Cn
      {"it's é 你好 😀\u00a0ok", "\"it's é 你好 😀\u00a0ok\""},                        // printable as is
      {"bad\xff", "\"bad\xef\xbf\xbd\""},                                               // ill-formed UTF-8
  };
  for (const auto& c : cases) {
    // Checked both directly and through text(), which must add nothing but the Error( ) wrapper.
    EXPECT_EQ(quote_escaped(c.message), c.quoted);
    EXPECT_EQ(EngineState::error(c.message).text(), "Error(" + c.quoted + ")");
  }
}

TEST(Payloads, AudioLevelHasSortedKeysWidenedFloatsAndNullForNonFinite) {
  // The values are given as input, output, buffer_ms, total_ms, but the keys come out
  // alphabetically. Widening 0.1f to double exposes its rounding, hence 0.10000000149011612, while
  // 0.5 is exact.
  EXPECT_EQ((AudioLevel{0.1f, 0.5f, 120, 3000}.to_json()),
            R"({"buffer_ms":120,"input":0.10000000149011612,"output":0.5,"total_ms":3000})");
  // JSON has no NaN or infinity, so these become null and the event stays parseable. A whole float
  // keeps its ".0", unlike the integer fields.
  EXPECT_EQ((AudioLevel{std::nanf(""), 1.0f, 0, 0}.to_json()),
            R"({"buffer_ms":0,"input":null,"output":1.0,"total_ms":0})");
  // The largest 64-bit count must print digit for digit; passing it through a double would round
  // it up to 18446744073709551616.
  EXPECT_EQ((AudioLevel{0.0f, -std::numeric_limits<float>::infinity(), 0,
                        std::numeric_limits<std::uint64_t>::max()}
                 .to_json()),
            R"({"buffer_ms":0,"input":0.0,"output":null,"total_ms":18446744073709551615})");
}

TEST(Payloads, TimedTextKeepsTextAndCount) {
  EXPECT_EQ((TimedText{"", 0}.to_json()), R"({"text":"","total_ms":0})");
  EXPECT_EQ((TimedText{"Xin chào \"bạn\"\n", 4200}.to_json()),
            R"({"text":"Xin chào \"bạn\"\n","total_ms":4200})");
  // Ill-formed UTF-8 is replaced instead of failing the whole event.
  EXPECT_EQ((TimedText{"a\xff", 1}.to_json()), "{\"text\":\"a\xef\xbf\xbd\",\"total_ms\":1}");
}

}  // namespace
}  // namespace quillon
