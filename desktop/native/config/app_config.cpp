#include "desktop/native/config/app_config.hpp"

#include "core/util/json.hpp"
#include "desktop/native/config/record_reader.hpp"

#include <array>

namespace quillon {
namespace {

using config_detail::Field;

const std::array<Field<AppConfig>, 16> kFields = {{
    {"theme", &AppConfig::theme},
    {"volume", &AppConfig::volume},
    {"speed", &AppConfig::speed},
    {"stretch_enabled", &AppConfig::stretch_enabled},
    {"stretch_semitones", &AppConfig::stretch_semitones},
    {"stretch_formant", &AppConfig::stretch_formant},
    {"stretch_tonality", &AppConfig::stretch_tonality},
    {"target_lang", &AppConfig::target_lang},
    {"voice", &AppConfig::voice},
    {"font_size", &AppConfig::font_size},
    {"font_color", &AppConfig::font_color},
    {"app_mode", &AppConfig::app_mode},
    {"input_mode", &AppConfig::input_mode},
    {"selected_mic", &AppConfig::selected_mic},
    {"selected_app_pid", &AppConfig::selected_app_pid},
    {"auto_stop_minutes", &AppConfig::auto_stop_minutes},
}};

nlohmann::ordered_json to_ordered(const AppConfig& c) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["theme"] = c.theme;
  j["volume"] = c.volume;
  j["speed"] = c.speed;
  j["stretch_enabled"] = c.stretch_enabled;
  j["stretch_semitones"] = c.stretch_semitones;
  j["stretch_formant"] = c.stretch_formant;
  j["stretch_tonality"] = c.stretch_tonality;
  j["target_lang"] = c.target_lang;
  j["voice"] = c.voice;
  j["font_size"] = c.font_size;
  j["font_color"] = c.font_color;
  j["app_mode"] = c.app_mode;
  j["input_mode"] = c.input_mode;
  j["selected_mic"] = c.selected_mic;
  j["selected_app_pid"] =
      c.selected_app_pid ? nlohmann::ordered_json(*c.selected_app_pid) : nlohmann::ordered_json();
  j["auto_stop_minutes"] = c.auto_stop_minutes;
  return j;
}

}  // namespace

std::string config_to_pretty_json(const AppConfig& config) {
  return json::write_pretty(to_ordered(config));
}

std::string config_to_json(const AppConfig& config) {
  return json::write_compact(to_ordered(config));
}

Result<AppConfig> parse_app_config(std::string_view text) {
  return config_detail::read_record_text(text, kFields, "AppConfig");
}

Result<AppConfig> config_from_command_arg(const nlohmann::json& args) {
  return config_detail::read_record_argument(args, "save_config", "config", kFields, "AppConfig");
}

}  // namespace quillon
