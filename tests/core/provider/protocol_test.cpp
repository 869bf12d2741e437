/*
 * Holds the live protocol's outgoing JSON to exact bytes and checks which incoming texts
 * read_server_message takes or refuses. Where inputs vary, a table pairs each one with its
 * expected result, and a trace or streamed text names the row that failed. The tests keep no state
 * between them and share just two fragments of expected JSON, so their order does not matter. The
 * last ones cover which server errors count as a conflict and what text replaces a missing error
 * message.
 */
#include "core/provider/google/protocol.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace quillon::google {
namespace {

// A bare member with no braces or commas around it; each expected string adds its own separators.
constexpr const char* kModel = "\"model\":\"models/gemini-3.5-live-translate-preview\"";

// The voice is pasted in without JSON escaping, so pass only names that need none. Rows with an
// empty voice call this with "Puck", the name the builder falls back to.
std::string speech(const std::string& voice) {
  return "\"speechConfig\":{\"voiceConfig\":{\"prebuiltVoiceConfig\":{\"voiceName\":\"" + voice +
         "\"}}}";
}

// The whole string is compared, so member order and the lack of white space count as well as the
// values. Within each object the members come in alphabetical order.
TEST(LiveProtocol, SetupMessageBytes) {
  struct Case {
    const char* name;
    const char* target;
    const char* prompt;
    bool translation;
    const char* voice;
    std::string expected;
  };
  // Translation rows drop the prompt and add translationConfig and outputAudioTranscription; an
  // empty target becomes "en". Assistant rows ignore the target and carry systemInstruction only
  // when the prompt is not empty. The prompt is not trimmed: "  é " goes out with its spaces.
  const Case cases[] = {
      {"translation, empty voice", "vi", "ignored prompt", true, "",
       "{\"setup\":{\"generationConfig\":{\"responseModalities\":[\"AUDIO\"]," + speech("Puck") +
           ",\"translationConfig\":{\"echoTargetLanguage\":true,\"targetLanguageCode\":\"vi\"}}," +
           kModel + ",\"outputAudioTranscription\":{}}}"},
      {"translation, empty target", "", "", true, "Kore",
       "{\"setup\":{\"generationConfig\":{\"responseModalities\":[\"AUDIO\"]," + speech("Kore") +
           ",\"translationConfig\":{\"echoTargetLanguage\":true,\"targetLanguageCode\":\"en\"}}," +
           kModel + ",\"outputAudioTranscription\":{}}}"},
      {"assistant, empty prompt", "vi", "", false, "Charon",
       "{\"setup\":{\"generationConfig\":{\"responseModalities\":[\"AUDIO\"]," + speech("Charon") +
           "}," + kModel + "}}"},
      {"assistant, prompt with quotes and a line break", "vi", "Say \"hi\"\nthen stop", false, "",
       "{\"setup\":{\"generationConfig\":{\"responseModalities\":[\"AUDIO\"]," + speech("Puck") +
           "}," + kModel +
           ",\"systemInstruction\":{\"parts\":[{\"text\":\"Say \\\"hi\\\"\\nthen stop\"}]}}}"},
      {"assistant, blank prompt and non-ASCII text kept as bytes", "", "  \xC3\xA9 ", false,
       "\xC3\xA9",
       "{\"setup\":{\"generationConfig\":{\"responseModalities\":[\"AUDIO\"]," +
           speech("\xC3\xA9") + "}," + kModel +
           ",\"systemInstruction\":{\"parts\":[{\"text\":\"  \xC3\xA9 \"}]}}}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(build_setup_message(c.target, c.prompt, c.translation, c.voice), c.expected);
  }
}

// Empty text still produces one user turn with one part. The rate is written in decimal into the
// MIME type, and empty audio data still gives a complete message.
TEST(LiveProtocol, ClientContentAndRealtimeInputBytes) {
  EXPECT_EQ(build_client_content(""),
            "{\"clientContent\":{\"turnComplete\":true,\"turns\":[{\"parts\":[{\"text\":\"\"}],"
            "\"role\":\"user\"}]}}");
  EXPECT_EQ(build_client_content("Read \"this\"\tout"),
            "{\"clientContent\":{\"turnComplete\":true,\"turns\":[{\"parts\":[{\"text\":"
            "\"Read \\\"this\\\"\\tout\"}],\"role\":\"user\"}]}}");
  EXPECT_EQ(build_realtime_input("AAE=", 16000),
            "{\"realtimeInput\":{\"audio\":{\"data\":\"AAE=\",\"mimeType\":\"audio/pcm;rate=16000\"}}}");
  EXPECT_EQ(build_realtime_input("", 48000),
            "{\"realtimeInput\":{\"audio\":{\"data\":\"\",\"mimeType\":\"audio/pcm;rate=48000\"}}}");
}

TEST(LiveProtocol, ReaderAcceptsAndRejects) {
  using Check = std::function<void(const ServerMessage&)>;
  struct Case {
    const char* text;
    bool accepted;
    // Left null in rows that must be refused, since there is no message to look at.
    Check check;
  };
  // Null is judged field by field: it leaves setupComplete or error.message absent, but refuses
  // the message for turnComplete, parts or a transcription's text. An error code must be written
  // as a plain integer that fits 64 signed bits, so 429.0, 4e2 and 9223372036854775808 (one above
  // the maximum) all fail. A repeated known member is refused, while the unknown "usage" may
  // repeat.
  const Case cases[] = {
      {R"({"setupComplete":{}})", true,
       [](const ServerMessage& m) { EXPECT_TRUE(m.setup_complete.has_value()); }},
      {R"({"setupComplete":null})", true,
       [](const ServerMessage& m) { EXPECT_FALSE(m.setup_complete.has_value()); }},
      {" \t\r\n{\"setupComplete\":7}\n ", true,
       [](const ServerMessage& m) { EXPECT_TRUE(m.setup_complete.has_value()); }},
      {R"({"serverContent":{"turnComplete":true}})", true,
       [](const ServerMessage& m) {
         // Guards the dereference below. Inside a lambda a failed ASSERT leaves only the lambda,
         // and the loop goes on to the next row.
         ASSERT_TRUE(m.server_content.has_value());
         const auto& c = *m.server_content;
         EXPECT_FALSE(c.model_turn || c.output_transcription || c.interrupted ||
                      c.generation_complete);
         EXPECT_TRUE(c.turn_complete);
       }},
      {R"({"serverContent":{"turnComplete":null}})", false, nullptr},
      {R"({"serverContent":{"interrupted":"true"}})", false, nullptr},
      {R"({"serverContent":{"modelTurn":{},"outputTranscription":{}}})", true,
       [](const ServerMessage& m) {
         // An empty object is not the same as a missing one: both members are present, with no
         // parts and an empty text.
         EXPECT_TRUE(m.server_content->model_turn->parts.empty());
         EXPECT_EQ(m.server_content->output_transcription->text, "");
       }},
      {R"({"serverContent":{"modelTurn":{"parts":null}}})", false, nullptr},
      {R"({"serverContent":{"modelTurn":{"parts":{}}}})", false, nullptr},
      {R"({"serverContent":{"outputTranscription":{"text":null}}})", false, nullptr},
      {R"({"serverContent":{"modelTurn":{"parts":[{"text":"a","inlineData":{"data":"AA==","mimeType":"audio/pcm"}},{"text":null}]}}})",
       true,
       [](const ServerMessage& m) {
         const auto& parts = m.server_content->model_turn->parts;
         ASSERT_EQ(parts.size(), 2u);
         EXPECT_EQ(parts[0].text, "a");
         EXPECT_EQ(parts[0].inline_data->data, "AA==");
         // Null text inside a part reads as absent, whereas the same null in outputTranscription
         // refuses the message.
         EXPECT_FALSE(parts[1].text.has_value());
       }},
      {R"({"serverContent":{"modelTurn":{"parts":[{"text":5}]}}})", false, nullptr},
      {R"({"serverContent":"text"})", false, nullptr},
      {R"({"error":{"code":429}})", true,
       [](const ServerMessage& m) { EXPECT_EQ(m.error->code, 429); }},
      {R"({"error":{"code":-9223372036854775808}})", true,
       [](const ServerMessage& m) { EXPECT_EQ(m.error->code, INT64_MIN); }},
      {R"({"error":{"code":429.0}})", false, nullptr},
      {R"({"error":{"code":4e2}})", false, nullptr},
      {R"({"error":{"code":9223372036854775808}})", false, nullptr},
      {R"({"error":{"code":"429"}})", false, nullptr},
      {R"({"error":{"message":null,"status":"X"}})", true,
       [](const ServerMessage& m) {
         EXPECT_FALSE(m.error->message.has_value());
         EXPECT_EQ(m.error->status, "X");
       }},
      {R"({"goAway":{"timeLeft":"10s"}})", true,
       [](const ServerMessage& m) { EXPECT_TRUE(m.go_away.has_value()); }},
      {R"({"serverContent":{},"serverContent":{}})", false, nullptr},
      {R"({"error":{"code":1,"code":2}})", false, nullptr},
      {R"({"usage":1,"usage":{"a":[1,2]},"setupComplete":{}})", true,
       [](const ServerMessage& m) { EXPECT_TRUE(m.setup_complete.has_value()); }},
      {R"({"setupComplete":{}} x)", false, nullptr},
      {R"({"setupComplete":{}}{})", false, nullptr},
      {R"({"setupComplete":)", false, nullptr},
      {R"([1])", false, nullptr},
      {"", false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto message = read_server_message(c.text);
    // A wrong verdict ends the whole test here, because the next line dereferences the message and
    // later rows would not run.
    ASSERT_EQ(message.ok(), c.accepted) << (message.ok() ? "" : message.error());
    if (c.accepted && c.check) c.check(*message);
  }
}

TEST(LiveProtocol, ReaderCapsNesting) {
  // The brackets are balanced, so depth is the only reason to refuse this text: 201 levels with
  // the outer object, against 21 for the accepted one. They sit under an unknown member, which
  // shows that skipped values count towards the cap too.
  const std::string deep = "{\"x\":" + std::string(200, '[') + std::string(200, ']') + "}";
  EXPECT_FALSE(read_server_message(deep).ok());
  const std::string shallow = "{\"x\":" + std::string(20, '[') + std::string(20, ']') + "}";
  EXPECT_TRUE(read_server_message(shallow).ok());
}

TEST(LiveProtocol, ConflictRule) {
  struct Case {
    std::optional<std::int64_t> code;
    std::optional<std::string> status;
    bool conflict;
  };
  // Code 429 is enough by itself, and 430 shows that it is not a range. The status is searched for
  // a known word, so "xRESOURCE_EXHAUSTEDx" matches, and case matters, so "unavailable" does not.
  const Case cases[] = {
      {429, std::nullopt, true},
      {503, "UNAVAILABLE", true},
      {std::nullopt, "xRESOURCE_EXHAUSTEDx", true},
      {500, "ABORTED", true},
      {400, "INVALID_ARGUMENT", false},
      {std::nullopt, std::nullopt, false},
      {std::nullopt, "unavailable", false},
      {430, std::nullopt, false},
  };
  for (const auto& c : cases) {
    ServerError error;
    error.code = c.code;
    error.status = c.status;
    EXPECT_EQ(is_conflict_error(error), c.conflict)
        << (c.code ? *c.code : -1) << " " << c.status.value_or("-");
  }
}

// The fallback text is for an absent message only; an empty one is passed on as empty.
TEST(LiveProtocol, ErrorTexts) {
  EXPECT_EQ(setup_error_text(std::nullopt), "unknown setup error");
  EXPECT_EQ(server_error_text(std::nullopt), "unknown server error");
  EXPECT_EQ(setup_error_text(std::string()), "");
  EXPECT_EQ(server_error_text(std::string("Quota exceeded")), "Quota exceeded");
}

}  // namespace
}  // namespace quillon::google
