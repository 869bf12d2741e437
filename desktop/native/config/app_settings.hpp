// AppSettings: three session preferences kept in memory only (every run starts from the
// defaults). Read by get_settings, replaced by set_settings; set_volume stores its volume here.
#pragma once

#include "core/util/result.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace quillon {

// A plain value; AppSettings{} holds the defaults. No field is range-checked.
struct AppSettings {
  std::string target_language = "vi";
  float volume = 1.0F;
  bool auto_play_audio = true;

  bool operator==(const AppSettings&) const = default;
};

// Compact JSON in declared order, volume in its 32-bit shortest form:
// {"target_language":"vi","volume":1.0,"auto_play_audio":true}. Never fails.
[[nodiscard]] std::string settings_to_json(const AppSettings& settings);

// Reads the member "settings" of set_settings' argument object: all three fields required,
// volume any number narrowed to 32 bits (a value that is not finite as a 32-bit float is
// refused), unknown members skipped, or an array of exactly three values. Without the member:
// "command set_settings missing required key settings". The dispatcher wraps the text into its
// argument error.
[[nodiscard]] Result<AppSettings> settings_from_command_arg(const nlohmann::json& args);

}  // namespace quillon
