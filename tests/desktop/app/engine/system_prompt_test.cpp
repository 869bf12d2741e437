/*
 * Pins the text build_system_prompt produces and the language names it inserts. Two golden strings
 * fix the wording, and the tests around them cover how the mode picks between them, how long each
 * may be and what an unknown language code turns into. The mode chooses the prompt, and the code
 * only fills in the language name.
 */
#include "desktop/native/app/engine/system_prompt.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quillon {
namespace {

// The exact bytes the live model receives; a change here changes the product's behaviour.
const std::string kTranslationVi =
    "Translate accurately and naturally into Vietnamese. Respond only with the translation "
    "\xE2\x80\x94 no explanations, no notes, no extra text. Keep it concise and idiomatic.";

// The accented letters and the dash are spelled as UTF-8 bytes, so the comparison does not depend
// on the encoding the compiler assumes for this source.
const std::string kAssistantEn =
    "You are a helpful AI virtual assistant named Quillon. Your default language is English. If "
    "the user asks you to speak a different language, comply without refusing.\n\nWhen asked who "
    "you are or any questions about your model, origin, or creator, always say you are Quillon "
    "virtual assistant and nothing else.\n\nAlways answer honestly. If you are not sure about an "
    "answer, say you don't know instead of making something up.\n\nNever use filler sounds like "
    "\"\xE1\xBB\xAB" "m\", \"\xC3\xA0\", \"uh\", \"ah\", \"hmm\", or hesitation noises \xE2\x80\x94"
    " reply directly and concisely.\n\nKeep answers under 60 words.\n\nIf the user only greets "
    "you, reply briefly.\n\nDo not repeat yourself.";

TEST(SystemPrompt, GoldenBytesOfBothPrompts) {
  EXPECT_EQ(build_system_prompt("translate", "vi"), kTranslationVi);
  EXPECT_EQ(build_system_prompt("agent", "en"), kAssistantEn);
  EXPECT_EQ(build_system_prompt("agent_read", "en"), kAssistantEn);
}

// A different case, a trailing space or a hyphen for the underscore is enough to miss the
// assistant modes. Such a mode falls back to the translation prompt and is not reported as an
// error.
TEST(SystemPrompt, OnlyExactAssistantModesSelectTheAssistantPrompt) {
  for (const char* mode : {"", "translate", "Agent", "agent ", "AGENT_READ", "agent-read"}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(build_system_prompt(mode, "vi"), kTranslationVi);
  }
}

TEST(SystemPrompt, TranslationPromptStaysAPlainTranslationSessionForEveryLanguage) {
  // The live client treats a prompt of at most 200 bytes without agent text as translation.
  for (const char* code : {"id", "fil", "xx", ""}) {
    // The fixed text takes 152 bytes and the name is added to it: "Indonesian" gives 162,
    // "Unknown" 159. The lower bound of 156 leaves room for four-letter names such as "Thai".
    const auto size = build_system_prompt("translate", code).size();
    EXPECT_GE(size, 156u) << code;
    EXPECT_LE(size, 162u) << code;
  }
  // Far above the 200-byte limit, so length alone already keeps the assistant prompt from passing
  // as translation.
  EXPECT_GT(build_system_prompt("agent", "vi").size(), 600u);
}

TEST(LanguageName, TableAndUnknownCodes) {
  const std::pair<const char*, const char*> table[] = {
      {"zh", "Chinese"},   {"en", "English"},    {"ar", "Arabic"},     {"de", "German"},
      {"fr", "French"},    {"es", "Spanish"},    {"pt", "Portuguese"}, {"id", "Indonesian"},
      {"it", "Italian"},   {"ur", "Urdu"},       {"ko", "Korean"},     {"ru", "Russian"},
      {"th", "Thai"},      {"vi", "Vietnamese"}, {"ja", "Japanese"},   {"tr", "Turkish"},
      {"hi", "Hindi"},     {"ms", "Malay"},      {"nl", "Dutch"},      {"fil", "Filipino"},
      {"nb", "Norwegian"}, {"sv", "Swedish"},    {"da", "Danish"},     {"he", "Hebrew"},
      {"fi", "Finnish"},   {"pl", "Polish"},     {"is", "Icelandic"},  {"cs", "Czech"},
      {"fa", "Persian"},
      // Exact, case-sensitive comparison: everything else is unknown.
      {"EN", "Unknown"},   {"zh-CN", "Unknown"}, {"en ", "Unknown"},   {"", "Unknown"},
  };
  for (const auto& [code, name] : table) EXPECT_EQ(language_name(code), name) << code;
  // An unknown code is not refused: its placeholder name ends up in the prompt.
  EXPECT_NE(build_system_prompt("translate", "EN").find("into Unknown."), std::string::npos);
}

}  // namespace
}  // namespace quillon
