// AppConfig: the user's persisted settings, held in memory from start-up to exit and stored in
// config.json. Only volume and speed act on the native side (the player's start values); the
// other fields are kept and handed back for the page.
//
// Its JSON forms have all 16 members in declared order: the file form (two-space indented, line
// feeds, nothing after the closing brace) and the compact form (load_config's reply). Floats are
// written in their shortest round-trip form with a whole value keeping ".0" (1.0, -12.0), and an
// absent selected_app_pid as null.
#pragma once

#include "core/util/result.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillon {

// A plain value; AppConfig{} holds the defaults (AppConfig::default of the settings design).
// No field is range-checked or validated: whatever a reader accepts is stored and written back.
struct AppConfig {
  std::string theme = "classic";
  double volume = 1.0;
  double speed = 0.51;
  bool stretch_enabled = true;
  double stretch_semitones = -12.0;
  double stretch_formant = -1.0;
  double stretch_tonality = 0.5;
  std::string target_lang = "vi";
  std::string voice = "Puck";
  std::int32_t font_size = 24;
  std::string font_color = "#000000";
  std::string app_mode = "translate";
  std::string input_mode = "Application";
  std::string selected_mic = "default";
  std::optional<std::int32_t> selected_app_pid;  // absent = no application chosen
  std::int32_t auto_stop_minutes = 0;            // 0 = never

  bool operator==(const AppConfig&) const = default;
};

// File form of config.json. Never fails.
[[nodiscard]] std::string config_to_pretty_json(const AppConfig& config);
// Compact form, the reply of load_config. Never fails.
[[nodiscard]] std::string config_to_json(const AppConfig& config);

// Reads config.json or default_config.json text. Refused: a byte-order mark, anything but
// white space after the value, a field given twice, a value of the wrong kind, an integer out of
// the 32-bit range, a non-finite float (1e400), a missing field (other than selected_app_pid),
// an array of other than 16 values. Every error text ends with " at line L column C".
[[nodiscard]] Result<AppConfig> parse_app_config(std::string_view text);

// Reads the member "config" of save_config's argument object by the same rules. Without it:
// "command save_config missing required key config". The error text carries no position; the
// dispatcher wraps it into its argument error ("invalid args `config` for command
// `save_config`: ...").
[[nodiscard]] Result<AppConfig> config_from_command_arg(const nlohmann::json& args);

}  // namespace quillon
