/*
 * Converts AppConfig to and from JSON through one table of keys and member pointers. Both writers
 * and both readers walk that same table, so a field added there takes part in all four
 * conversions, and the forms cannot drift apart.
 */
#include "desktop/native/config/app_config.hpp"

#include "core/util/json.hpp"
#include "desktop/native/config/record_reader.hpp"

#include <array>

namespace quillon {
namespace {

using config_detail::Field;

// Row order is the order in which members are written. Keep the array size in step with the rows.
// Volume and speed are both double, so crossing their pointers would still compile and exchange
// the two values.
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

}  // namespace

std::string config_to_pretty_json(const AppConfig& config) {
  return json::write_pretty(config_detail::write_record(config, kFields));
}

std::string config_to_json(const AppConfig& config) {
  return json::write_compact(config_detail::write_record(config, kFields));
}

Result<AppConfig> parse_app_config(std::string_view text) {
  return config_detail::read_record_text(text, kFields, "AppConfig");
}

Result<AppConfig> config_from_command_arg(const nlohmann::json& args) {
  return config_detail::read_record_argument(args, "save_config", "config", kFields, "AppConfig");
}

}  // namespace quillon
