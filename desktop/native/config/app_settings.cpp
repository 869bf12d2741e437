/*
 * Converts the in-memory preferences to compact JSON and reads them back from a command's
 * arguments, with one field table serving both directions.
 */
#include "desktop/native/config/app_settings.hpp"

#include "core/util/json.hpp"
#include "desktop/native/config/record_reader.hpp"

#include <array>

namespace quillon {
namespace {

// A new member of AppSettings needs a row here, or it is neither written nor read.
const std::array<config_detail::Field<AppSettings>, 3> kFields = {{
    {"target_language", &AppSettings::target_language},
    {"volume", &AppSettings::volume},
    {"auto_play_audio", &AppSettings::auto_play_audio},
}};

}  // namespace

std::string settings_to_json(const AppSettings& settings) {
  return json::write_compact(config_detail::write_record(settings, kFields));
}

Result<AppSettings> settings_from_command_arg(const nlohmann::json& args) {
  return config_detail::read_record_argument(args, "set_settings", "settings", kFields,
                                             "AppSettings");
}

}  // namespace quillon
