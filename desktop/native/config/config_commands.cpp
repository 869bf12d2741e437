/*
 * Carries out the settings commands. The command functions read the arguments first and call a
 * body only when that succeeds, so a refused argument changes nothing; the bodies then work on the
 * held record or pass the values on to be stored. Success and failure both travel back as the
 * returned text.
 */
#include "desktop/native/config/config_commands.hpp"

#include "core/util/json.hpp"
#include "core/util/log.hpp"
#include "desktop/native/config/config_file.hpp"
#include "desktop/native/config/eq_files.hpp"
#include "desktop/native/config/record_reader.hpp"

namespace quillon {
std::string load_config_body(const HeldConfig& held) {
  // One copy serves both the log line and the reply, so they agree even if another thread replaces
  // the record in between.
  const AppConfig config = held.copy();
  log::info("load_config: font_size={}, font_color='{}'", config.font_size, config.font_color);
  return config_to_json(config);
}

Result<std::string> save_config_body(HeldConfig& held, AppConfig config) {
  log::info("save_config: stretch_semitones={}", json::format_log_number(config.stretch_semitones));
  // Passed as a copy, not moved, because the same values are written to the file next.
  held.replace(config);
  // Written after the lock was released; the held record stays replaced whatever happens here.
  if (Status written = write_config_file(config); !written) {
    return fail("Failed to write config: {}", written.error());
  }
  return std::string("null");
}

std::string get_settings_body(const HeldSettings& held) { return settings_to_json(held.copy()); }

std::string set_settings_body(HeldSettings& held, AppSettings settings) {
  held.replace(std::move(settings));
  return "null";
}

Result<std::string> save_config_command(HeldConfig& held, const nlohmann::json& args) {
  Result<AppConfig> config = config_from_command_arg(args);
  // The reader's text is wrapped here with the argument and command names; the three commands at
  // the end return their reader's error as it stands.
  if (!config) return config_detail::argument_error("config", "save_config", config.error());
  return save_config_body(held, std::move(config).value());
}

Result<std::string> set_settings_command(HeldSettings& held, const nlohmann::json& args) {
  Result<AppSettings> settings = settings_from_command_arg(args);
  if (!settings) return config_detail::argument_error("settings", "set_settings", settings.error());
  // The body's plain string converts to a successful Result, as this body has no failure of its
  // own.
  return set_settings_body(held, std::move(settings).value());
}

Result<std::string> eq_save_settings_command(const nlohmann::json& args) {
  Result<EqSettings> settings = eq_settings_from_command_args(args);
  // Returning here keeps the body from running on values that were not read.
  if (!settings) return std::move(settings).take_error();
  return eq_save_settings_body(*settings);
}

Result<std::string> eq_save_advanced_settings_command(const nlohmann::json& args) {
  Result<EqAdvancedSettings> values = eq_advanced_from_command_args(args);
  if (!values) return std::move(values).take_error();
  return eq_save_advanced_settings_body(*values);
}

Result<std::string> set_save_path_command(const nlohmann::json& args) {
  Result<std::string> path = save_path_from_command_args(args);
  if (!path) return std::move(path).take_error();
  return set_save_path_body(*path);
}

}  // namespace quillon
