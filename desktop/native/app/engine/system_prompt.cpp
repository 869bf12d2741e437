/*
 * Builds the live model's instructions by putting a language's English name into one of two fixed
 * templates. The mode picks the template and language_name supplies the name, with a fallback for
 * codes outside the table.
 */
#include "desktop/native/app/engine/system_prompt.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

namespace quillon {
namespace {

// The size must match the entries: with too few, the remaining pairs would be empty and an empty
// code would match one of them. Name length matters too: the translation prompt has 152 bytes
// without the name, so a ten-letter name such as "Vietnamese" gives 162 of the 200 allowed.
constexpr std::array<std::pair<std::string_view, std::string_view>, 29> kLanguageNames{{
    {"zh", "Chinese"},    {"en", "English"},   {"ar", "Arabic"},     {"de", "German"},
    {"fr", "French"},     {"es", "Spanish"},   {"pt", "Portuguese"}, {"id", "Indonesian"},
    {"it", "Italian"},    {"ur", "Urdu"},      {"ko", "Korean"},     {"ru", "Russian"},
    {"th", "Thai"},       {"vi", "Vietnamese"}, {"ja", "Japanese"},  {"tr", "Turkish"},
    {"hi", "Hindi"},      {"ms", "Malay"},     {"nl", "Dutch"},      {"fil", "Filipino"},
    {"nb", "Norwegian"},  {"sv", "Swedish"},   {"da", "Danish"},     {"he", "Hebrew"},
    {"fi", "Finnish"},    {"pl", "Polish"},    {"is", "Icelandic"},  {"cs", "Czech"},
    {"fa", "Persian"},
}};

// The model treats a prompt of at most 200 bytes without agent text as a plain translation
// session, so this one must stay short whatever the language name.
constexpr std::string_view kTranslationPrompt =
    "Translate accurately and naturally into {}. Respond only with the translation \u2014 no "
    "explanations, no notes, no extra text. Keep it concise and idiomatic.";

// This is a format string, so a literal brace added to the text must be doubled.
constexpr std::string_view kAssistantPrompt =
    "You are a helpful AI virtual assistant named Quillon. Your default language is {}. If the "
    "user asks you to speak a different language, comply without refusing.\n\n"
    "When asked who you are or any questions about your model, origin, or creator, always say "
    "you are Quillon virtual assistant and nothing else.\n\n"
    "Always answer honestly. If you are not sure about an answer, say you don't know instead of "
    "making something up.\n\n"
    "Never use filler sounds like \"\u1eebm\", \"\u00e0\", \"uh\", \"ah\", \"hmm\", or hesitation "
    "noises \u2014 reply directly and concisely.\n\n"
    "Keep answers under 60 words.\n\n"
    "If the user only greets you, reply briefly.\n\n"
    "Do not repeat yourself.";

}  // namespace

std::string_view language_name(std::string_view code) {
  for (const auto& [known, name] : kLanguageNames) {
    // The view points into a string literal, so callers may keep it. "VI" or "en-US" matches no
    // entry.
    if (known == code) return name;
  }
  return "Unknown";
}

std::string build_system_prompt(std::string_view mode, std::string_view target_lang) {
  const bool assistant = mode == "agent" || mode == "agent_read";
  // The template is chosen at run time, so fmt cannot check it while compiling; a malformed
  // placeholder would throw here instead.
  return fmt::format(fmt::runtime(assistant ? kAssistantPrompt : kTranslationPrompt),
                     language_name(target_lang));
}

}  // namespace quillon
