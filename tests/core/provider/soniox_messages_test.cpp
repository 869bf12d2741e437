// The speech services' message texts: the speech-to-text reader, the final-token rule, the
// configuration and text-to-speech request bodies, and the error-body cap.
#include "core/provider/soniox/stt_client.hpp"
#include "core/provider/soniox/stt_response.hpp"
#include "core/provider/soniox/tts_client.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillon::soniox {
namespace {

// Takes an optional so that std::nullopt can stand for a token that came without text.
SttToken token(std::optional<std::string> text, bool is_final) { return {std::move(text), is_final}; }

// Whole responses are compared, so a row also fails when a member it does not mention is set. An
// expected std::nullopt means that the payload is refused.
TEST(SttResponseReader, ReadsWhatTheServiceSendsAndRefusesTheRest) {
  struct Case {
    const char* payload;
    std::optional<SttResponse> expected;
  };
  SttResponse tokens_only;
  // The second token comes from {"is_final":null}: null counts as not final, and the missing text
  // stays absent instead of becoming empty.
  tokens_only.tokens = std::vector<SttToken>{token("Hi", true), token(std::nullopt, false)};
  SttResponse empty_tokens;
  // An empty list is kept apart from no list at all, which is what "nothing" below stands for.
  empty_tokens.tokens = std::vector<SttToken>{};
  SttResponse finished;
  finished.finished = true;
  SttResponse string_code;
  string_code.error_code = "401";
  string_code.error_message = "bad key";
  SttResponse number_code;
  // A numeric code is stored as its decimal text, so 401 and "401" give the same error_code.
  number_code.error_code = "401";
  SttResponse negative_code;
  negative_code.error_code = "-3";
  // Expected both for {} and for a message whose members are all null.
  const SttResponse nothing;

  const Case cases[] = {
      {R"({"tokens":[{"text":"Hi","is_final":true},{"is_final":null}],"extra":[1]})", tokens_only},
      {R"({"tokens":[]})", empty_tokens},
      {R"( {"finished":true} )", finished},
      {R"({"tokens":null,"finished":null,"error_code":null})", nothing},
      {R"({"error_code":"401","error_message":"bad key"})", string_code},
      {R"({"error_code":401})", number_code},
      {R"({"error_code":-3})", negative_code},
      {R"({})", nothing},
      // Unreadable: skipped as a whole.
      {R"({"error_code":401.5})", std::nullopt},
      {R"({"error_code":true})", std::nullopt},
      {R"({"error_message":7})", std::nullopt},
      {R"({"finished":"yes"})", std::nullopt},
      {R"({"tokens":{}})", std::nullopt},
      {R"({"tokens":["Hi"]})", std::nullopt},
      {R"({"tokens":[{"text":5}]})", std::nullopt},
      {R"({"tokens":[{"is_final":1}]})", std::nullopt},
      {R"({"finished":true,"finished":false})", std::nullopt},
      {R"({"tokens":[{"text":"a","text":"b"}]})", std::nullopt},
      {R"({"finished":true} x)", std::nullopt},
      {R"([1])", std::nullopt},
      {"{\"tokens\":[{\"text\":\"\xff\"}]}", std::nullopt},
      {"", std::nullopt},
      {"{", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_stt_response(c.payload), c.expected) << c.payload;
  }
}

// Nine tokens go in and five texts come out: the two that are not final, the empty one and the one
// without text are dropped. White space is neither trimmed nor used as a reason to drop, and
// pieces such as "Hel" and "lo" are not joined here.
TEST(SttResponseReader, KeepsOnlyFinalTokensExactlyAsSent) {
  const std::vector<SttToken> tokens = {
      token("Hel", true),         token("lo", true),       token(" world", true),
      token("ignored", false),    token("  \t", true),     token("", true),
      token(std::nullopt, true),  token("\xE3\x80\x80Ja\xC2\xA0", true), token(" ", false),
  };
  const std::vector<std::string> expected = {"Hel", "lo", " world", "  \t",
                                             "\xE3\x80\x80Ja\xC2\xA0"};
  EXPECT_EQ(final_token_texts(tokens), expected);
}

TEST(SttConfig, IsCompactWithEveryMemberInOrder) {
  // view() looks into the temporary that stt_config_json returns, which lives until the end of
  // this statement; keep the object itself if the text is needed for longer. The quote in the key
  // checks escaping.
  EXPECT_EQ(stt_config_json("k-1\"", "de").view(),
            R"({"api_key":"k-1\"","model":"stt-rt-v5","audio_format":"pcm_s16le",)"
            R"("sample_rate":16000,"num_channels":1,"language_hints":["de"],)"
            R"("enable_endpoint_detection":true})");
  // An empty language is still one hint.
  EXPECT_NE(stt_config_json("k", "").view().find(R"("language_hints":[""])"), std::string::npos);
}

// Empty arguments are sent as empty strings; no default language or voice is filled in.
TEST(TtsRequest, IsCompactWithTheArgumentsUnchanged) {
  EXPECT_EQ(tts_request_json("Hallo \"du\"", "de", "Maya"),
            R"({"model":"tts-rt-v1","language":"de","voice":"Maya","audio_format":"pcm_s16le",)"
            R"("sample_rate":24000,"text":"Hallo \"du\""})");
  EXPECT_EQ(tts_request_json("", "", ""),
            R"({"model":"tts-rt-v1","language":"","voice":"","audio_format":"pcm_s16le",)"
            R"("sample_rate":24000,"text":""})");
}

// The limit counts bytes, and the cut moves back to the last whole character, so the result can be
// shorter than the limit. Two euro signs take 6 bytes; a limit of 5 leaves only the first, 3
// bytes.
TEST(ErrorBodyCap, CutsAtACharacterBoundary) {
  EXPECT_EQ(cap_utf8("abc", 3), "abc");
  EXPECT_EQ(cap_utf8("abcd", 3), "abc");
  EXPECT_EQ(cap_utf8("a\xC3\xA9", 2), "a");            // é would be split
  EXPECT_EQ(cap_utf8("\xE2\x82\xAC\xE2\x82\xAC", 5), "\xE2\x82\xAC");  // € €
  EXPECT_EQ(cap_utf8("", 0), "");
}

}  // namespace
}  // namespace quillon::soniox
