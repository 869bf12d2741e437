/*
 * Moves an AppConfig between memory and config.json. Loading answers each failure with the
 * built-in defaults, while saving hands its failure back to the caller. Each function works out
 * the path afresh and nothing is shared between them, so the link is the file itself: bundled
 * values count in a run only if init_config_from_resource comes before load_config_file.
 */
#include "desktop/native/config/config_file.hpp"

#include "core/util/json.hpp"
#include "core/util/log.hpp"
#include "desktop/native/config/file_io.hpp"
#include "desktop/native/config/folders.hpp"

namespace quillon {

std::filesystem::path config_path() {
  const std::filesystem::path folder = quillon_dir();
  (void)config_io::create_folders(folder);  // a failure shows in the read or write that follows
  return folder / "config.json";
}

AppConfig load_config_file() {
  const std::filesystem::path path = config_path();
  // A missing file logs at info level, the failures below as errors. All three give the same
  // AppConfig{}, so only the log tells them apart.
  if (!config_io::entry_exists(path)) {
    log::info("No saved config at {}. Using defaults.", path.string());
    return AppConfig{};
  }
  Result<std::string> text = config_io::read_text_file(path);
  if (!text) {
    log::error("Failed to read config file at {}", path.string());
    return AppConfig{};
  }
  Result<AppConfig> config = parse_app_config(*text);
  if (!config) {
    log::error("Failed to parse config: {}", config.error());
    return AppConfig{};
  }
  log::info("Loaded config from {}: font_size={}", path.string(), config->font_size);
  return std::move(config).value();
}

void init_config_from_resource(const std::filesystem::path& resource_dir) {
  const std::filesystem::path path = config_path();
  // An existing config.json ends the call even if it does not parse, so the bundled values do not
  // replace it.
  if (config_io::entry_exists(path)) return;

  Result<std::string> text =
      config_io::read_text_file(resource_dir / "resources" / "default_config.json");
  // Once these defaults are written, the check above keeps later starts from reading the bundled
  // file.
  if (!text) {
    (void)config_io::write_file_atomic(path, config_to_pretty_json(AppConfig{}));
    return;
  }
  Result<AppConfig> config = parse_app_config(*text);
  if (!config) return;  // the next start tries again
  log::info("Initializing config from bundled resource");
  (void)config_io::write_file_atomic(path, config_to_pretty_json(*config));
}

Status write_config_file(const AppConfig& config) {
  const std::filesystem::path path = config_path();
  log::info("Saving config: stretch_semitones={}", json::format_log_number(config.stretch_semitones));
  Status written = config_io::write_file_atomic(path, config_to_pretty_json(config));
  if (!written) {
    log::error("Failed to write config: {}", written.error());
    return written;
  }
  log::info("Config saved to {}", path.string());
  return {};
}

}  // namespace quillon
