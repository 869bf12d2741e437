// The instructions given to the live model, and the English names of the target languages.
// Pure functions; callable from any thread.
#pragma once

#include <string>
#include <string_view>

namespace quillon {

// The English name of a language code ("vi" gives "Vietnamese"); codes are compared exactly
// (case-sensitive); every other text gives "Unknown".
[[nodiscard]] std::string_view language_name(std::string_view code);

// The assistant prompt for `mode` exactly "agent" or "agent_read", else the translation prompt,
// naming the target language.
[[nodiscard]] std::string build_system_prompt(std::string_view mode, std::string_view target_lang);

}  // namespace quillon
