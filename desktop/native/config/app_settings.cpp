#include "desktop/native/config/app_settings.hpp"

#include "core/util/json.hpp"
#include "desktop/native/config/record_reader.hpp"

#include <array>

namespace quillon {
namespace {

const std::array<config_detail::Field<AppSettings>, 3> kFields = {{
    {"target_language", &AppSettings::target_language},
    {"volume", &AppSettings::volume},
    {"auto_play_audio", &AppSettings::auto_play_audio},
}};

}  // namespace

std::string settings_to_json(const AppSettings& settings) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["target_language"] = settings.target_language;
  j["volume"] = json::exact_f32(settings.volume);
  j["auto_play_audio"] = settings.auto_play_audio;
  return json::write_compact(j);
}

Result<AppSettings> settings_from_command_arg(const nlohmann::json& args) {
  return config_detail::read_record_argument(args, "set_settings", "settings", kFields,
                                             "AppSettings");
}

}  // namespace quillon
