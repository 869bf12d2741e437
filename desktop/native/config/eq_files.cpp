/*
 * Moves equalizer settings and the last save path between command arguments, files and JSON
 * replies. A save is two steps: a reader such as eq_settings_from_command_args checks the
 * arguments strictly and builds a typed record, then the matching body function writes that record
 * to its file. A load goes the other way and is lenient inside a file that parses: unusable
 * members are skipped or keep a default, but a failed read or parse is still an error for the two
 * equalizer files. The advanced settings are driven by one table, which loading, replying, saving
 * and argument reading all walk.
 */
#include "desktop/native/config/eq_files.hpp"

#include "core/util/json.hpp"
#include "core/util/log.hpp"
#include "desktop/native/config/file_io.hpp"
#include "desktop/native/config/folders.hpp"
#include "desktop/native/config/record_reader.hpp"

#include <array>
#include <cmath>
#include <variant>

namespace quillon {
namespace {

using Advanced = EqAdvancedSettings;

// Ties one setting to its two spellings and its place in the record. The member pointer's type
// also decides the JSON type: a bool pointer demands a boolean, a float pointer a number. A new
// setting needs a row here and a larger array size, and the four loops over the table then handle
// it without change.
struct AdvancedField {
  std::string_view name;      // key in eq_advanced.json and in the reply
  std::string_view argument;  // key in eq_save_advanced_settings' arguments
  std::variant<bool Advanced::*, float Advanced::*> member;
};

// Declared order: the reply's order and the order in which arguments are read.
const std::array<AdvancedField, 22> kAdvancedFields = {{
    {"denoiser_enabled", "denoiserEnabled", &Advanced::denoiser_enabled},
    {"denoiser_threshold", "denoiserThreshold", &Advanced::denoiser_threshold},
    {"spectral_enabled", "spectralEnabled", &Advanced::spectral_enabled},
    {"spectral_amount", "spectralAmount", &Advanced::spectral_amount},
    {"spectral_freq", "spectralFreq", &Advanced::spectral_freq},
    {"breath_enabled", "breathEnabled", &Advanced::breath_enabled},
    {"breath_amount", "breathAmount", &Advanced::breath_amount},
    {"noise_gate_enabled", "noiseGateEnabled", &Advanced::noise_gate_enabled},
    {"noise_gate_threshold", "noiseGateThreshold", &Advanced::noise_gate_threshold},
    {"noise_gate_release", "noiseGateRelease", &Advanced::noise_gate_release},
    {"compressor_enabled", "compressorEnabled", &Advanced::compressor_enabled},
    {"compressor_threshold", "compressorThreshold", &Advanced::compressor_threshold},
    {"compressor_ratio", "compressorRatio", &Advanced::compressor_ratio},
    {"compressor_attack", "compressorAttack", &Advanced::compressor_attack},
    {"compressor_release", "compressorRelease", &Advanced::compressor_release},
    {"exciter_enabled", "exciterEnabled", &Advanced::exciter_enabled},
    {"exciter_amount", "exciterAmount", &Advanced::exciter_amount},
    {"limiter_enabled", "limiterEnabled", &Advanced::limiter_enabled},
    {"limiter_threshold", "limiterThreshold", &Advanced::limiter_threshold},
    {"limiter_release", "limiterRelease", &Advanced::limiter_release},
    {"loudness_enabled", "loudnessEnabled", &Advanced::loudness_enabled},
    {"loudness_target", "loudnessTarget", &Advanced::loudness_target},
}};

// Loads come through here too, so asking for equalizer settings can create the folder even when
// there is no file to read.
std::filesystem::path in_lexaro_created(std::string_view name) {
  const std::filesystem::path folder = lexaro_dir();
  (void)config_io::create_folders(folder);  // the read or write that follows reports its own error
  return folder / name;
}

// The value must already be known to be a number, because get<double> throws on other kinds; the
// callers test is_number first. Integers pass as well, so 3 becomes 3.0F. A double beyond the
// float range, such as 1e39, does not stay finite, which number_value relies on for its check.
float narrow(const nlohmann::json& number) { return static_cast<float>(number.get<double>()); }

// The numbers among an array's elements, narrowed to 32 bits; other elements skipped.
std::vector<float> numbers_in(const nlohmann::json& array) {
  std::vector<float> out;
  // Skipped elements leave no gap: [1, "x", 2.5] gives {1, 2.5}.
  for (const auto& element : array) {
    if (element.is_number()) out.push_back(narrow(element));
  }
  return out;
}

// Members of a file's top-level object; a top-level value of another kind has none.
const nlohmann::json* member(const nlohmann::json& root, std::string_view key) {
  // The result points into root, so root must outlive it. A member holding JSON null gives a
  // non-null pointer; only an absent key gives nullptr.
  if (!root.is_object()) return nullptr;
  const auto it = root.find(key);
  return it == root.end() ? nullptr : &*it;
}

// The reply form of a list; f64_array is the form for files.
nlohmann::ordered_json f32_array(const std::vector<float>& values) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (float v : values) out.push_back(json::exact_f32(v));
  return out;
}

// Widening a float to double is exact, so narrowing the stored number on the next load gives back
// the same float.
nlohmann::json f64_array(const std::vector<float>& values) {
  nlohmann::json out = nlohmann::json::array();
  for (float v : values) out.push_back(static_cast<double>(v));
  return out;
}

std::string gains_for_log(const std::vector<float>& gains) {
  std::string out = "[";
  for (std::size_t i = 0; i < gains.size(); ++i) {
    if (i > 0) out += ", ";
    out += json::format_f32(gains[i]);
  }
  return out + "]";
}

// A failed read and a failed parse come back through the same error, so callers pass the text on
// without knowing which it was.
Result<nlohmann::json> read_json_file(const std::filesystem::path& path) {
  Result<std::string> text = config_io::read_text_file(path);
  if (!text) return std::move(text).take_error();
  return json::read_strict(*text);
}

// ---- argument reading ----

Result<float> number_value(const nlohmann::json& v) {
  if (!v.is_number()) return config_detail::type_error(v, "a number");
  const float f = narrow(v);
  if (!std::isfinite(f)) {
    return fail("invalid value: {}, expected a finite 32-bit float", config_detail::describe(v));
  }
  return f;
}

// Strict counterpart of numbers_in: the first bad element fails the whole list. [1, "x", 2.5] is
// an error here, while the same array in a file loads as two numbers.
Result<std::vector<float>> numbers_value(const nlohmann::json& v) {
  if (!v.is_array()) return config_detail::type_error(v, "a sequence of numbers");
  std::vector<float> out;
  for (const auto& element : v) {
    Result<float> f = number_value(element);
    if (!f) return std::move(f).take_error();
    out.push_back(*f);
  }
  return out;
}

Result<std::vector<CustomPreset>> presets_value(const nlohmann::json& v) {
  if (!v.is_array()) return config_detail::type_error(v, "a sequence of presets");
  std::vector<CustomPreset> out;
  for (const auto& element : v) {
    if (!element.is_array()) return config_detail::type_error(element, "a preset [name, gains]");
    // The length is checked before element[0] and element[1] are touched, since indexing a const
    // array past its end is undefined. Exactly two is required here; parse_custom_preset accepts
    // longer arrays from a file.
    if (element.size() != 2) return fail("invalid length {}, expected 2 values", element.size());
    if (!element[0].is_string()) return config_detail::type_error(element[0], "a string");
    Result<std::vector<float>> gains = numbers_value(element[1]);
    if (!gains) return std::move(gains).take_error();
    out.push_back(CustomPreset{element[0].get<std::string>(), std::move(gains).value()});
  }
  return out;
}

// Reads args[key] with `read`; a missing key or a failed read becomes the argument error.
template <class Read>
auto argument(const nlohmann::json& args, std::string_view command, std::string_view key,
              Read read) -> decltype(read(args)) {
  // Arguments that are not an object have no members, so they are reported as a missing key. A key
  // that is present with null goes on to `read`, which reports the wrong type instead.
  const nlohmann::json* v = member(args, key);
  if (v == nullptr) {
    return config_detail::argument_error(key, command,
                                         fmt::format("command {} missing required key {}", command, key));
  }
  auto value = read(*v);
  if (!value) return config_detail::argument_error(key, command, value.error());
  return value;
}

}  // namespace

std::filesystem::path eq_settings_path() { return in_lexaro_created("eq_settings.json"); }

std::filesystem::path eq_advanced_settings_path() { return in_lexaro_created("eq_advanced.json"); }

// Leaves the folder alone so that get_save_path_body creates nothing; set_save_path_body creates
// it itself before writing.
std::filesystem::path save_path_file() { return lexaro_dir() / "save_path.txt"; }

// For example, ["Warm", [1, true, 2], 5] gives the name Warm with gains {1, 2}. The size test must
// stay ahead of the indexing, and an empty gains array is accepted.
std::optional<CustomPreset> parse_custom_preset(const nlohmann::json& element) {
  if (!element.is_array() || element.size() < 2 || !element[0].is_string() ||
      !element[1].is_array()) {
    return std::nullopt;
  }
  return CustomPreset{element[0].get<std::string>(), numbers_in(element[1])};
}

// Three outcomes to keep apart: an error, success holding nullopt for a missing file, and success
// holding settings. eq_load_settings_body turns the second into "null".
Result<std::optional<EqSettings>> load_eq_settings() {
  const std::filesystem::path path = eq_settings_path();
  if (!config_io::entry_exists(path)) {
    log::info("EQ settings file not found");
    return std::optional<EqSettings>{};
  }
  Result<nlohmann::json> root = read_json_file(path);
  if (!root) return std::move(root).take_error();

  EqSettings settings;
  if (const auto* gains = member(*root, "gains"); gains != nullptr && gains->is_array()) {
    settings.gains = numbers_in(*gains);
  } else {
    // Ten zero gains are used only when "gains" is absent or not an array. An array without
    // numbers, such as [], stays an empty list and is not filled up.
    settings.gains.assign(10, 0.0F);
  }
  if (const auto* enabled = member(*root, "enabled"); enabled != nullptr && enabled->is_boolean()) {
    settings.enabled = enabled->get<bool>();
  }
  if (const auto* presets = member(*root, "preset_custom"); presets != nullptr && presets->is_array()) {
    for (const auto& element : *presets) {
      // A bad preset is dropped by itself; the others load in file order.
      if (auto preset = parse_custom_preset(element)) settings.preset_custom.push_back(std::move(*preset));
    }
  }
  log::info("EQ settings loaded from {}: gains={}, enabled={}", path.string(),
            gains_for_log(settings.gains), settings.enabled);
  return std::optional<EqSettings>(std::move(settings));
}

// A missing file gives a record of defaults here, not nullopt, so the caller cannot tell it from a
// file that holds those defaults.
Result<EqAdvancedSettings> load_eq_advanced_settings() {
  const std::filesystem::path path = eq_advanced_settings_path();
  if (!config_io::entry_exists(path)) {
    log::info("EQ advanced settings file not found");
    return EqAdvancedSettings{};
  }
  Result<nlohmann::json> root = read_json_file(path);
  if (!root) return std::move(root).take_error();

  EqAdvancedSettings values;
  for (const auto& field : kAdvancedFields) {
    const nlohmann::json* v = member(*root, field.name);
    if (v == nullptr) continue;
    if (const auto* flag = std::get_if<bool Advanced::*>(&field.member)) {
      // There is no conversion between kinds: a stored 1 for a bool field is ignored and the
      // default stays.
      if (v->is_boolean()) values.*(*flag) = v->get<bool>();
    } else if (v->is_number()) {
      values.*std::get<float Advanced::*>(field.member) = narrow(*v);
    }
  }
  return values;
}

Result<std::string> eq_load_settings_body() {
  Result<std::optional<EqSettings>> loaded = load_eq_settings();
  if (!loaded) return std::move(loaded).take_error();
  if (!loaded->has_value()) return std::string("null");
  // Result and optional are unwrapped in turn, which needs both checks above. The reference points
  // into `loaded`, which lives until the reply is built.
  const EqSettings& settings = **loaded;
  nlohmann::ordered_json presets = nlohmann::ordered_json::array();
  for (const auto& preset : settings.preset_custom) {
    presets.push_back(nlohmann::ordered_json::array({preset.name, f32_array(preset.gains)}));
  }
  return json::write_compact(
      nlohmann::ordered_json::array({f32_array(settings.gains), settings.enabled, presets}));
}

// Taking the path first also creates the folder the write needs. The log line and the "null" reply
// are reached only when the write succeeded.
Result<std::string> eq_save_settings_body(const EqSettings& settings) {
  const std::filesystem::path path = eq_settings_path();
  nlohmann::json presets = nlohmann::json::array();
  for (const auto& preset : settings.preset_custom) {
    presets.push_back(nlohmann::json::array({preset.name, f64_array(preset.gains)}));
  }
  nlohmann::json file = nlohmann::json::object();  // sorted keys
  file["gains"] = f64_array(settings.gains);
  file["enabled"] = settings.enabled;
  file["preset_custom"] = std::move(presets);
  if (Status written = config_io::write_file_atomic(path, json::write_pretty(file)); !written) {
    return std::move(written).take_error();
  }
  log::info("EQ settings saved to {}", path.string());
  return std::string("null");
}

Result<std::string> eq_load_advanced_settings_body() {
  Result<EqAdvancedSettings> loaded = load_eq_advanced_settings();
  if (!loaded) return std::move(loaded).take_error();
  nlohmann::ordered_json reply = nlohmann::ordered_json::object();
  for (const auto& field : kAdvancedFields) {
    if (const auto* flag = std::get_if<bool Advanced::*>(&field.member)) {
      reply[std::string(field.name)] = (*loaded).*(*flag);
    } else {
      // An ordered_json object keeps its keys in the order they were added, so walking the table
      // sets the order of the reply.
      reply[std::string(field.name)] =
          json::exact_f32((*loaded).*std::get<float Advanced::*>(field.member));
    }
  }
  return json::write_compact(reply);
}

Result<std::string> eq_save_advanced_settings_body(const EqAdvancedSettings& values) {
  const std::filesystem::path path = eq_advanced_settings_path();
  // The same walk as in the reply, but this object sorts its keys: breath_amount comes first in
  // the file, although denoiser_enabled is the first row.
  nlohmann::json file = nlohmann::json::object();  // sorted keys
  for (const auto& field : kAdvancedFields) {
    if (const auto* flag = std::get_if<bool Advanced::*>(&field.member)) {
      file[std::string(field.name)] = values.*(*flag);
    } else {
      file[std::string(field.name)] =
          static_cast<double>(values.*std::get<float Advanced::*>(field.member));
    }
  }
  if (Status written = config_io::write_file_atomic(path, json::write_pretty(file)); !written) {
    return std::move(written).take_error();
  }
  log::info("EQ advanced settings saved to {}", path.string());
  return std::string("null");
}

// A missing file, a failed read, text that is not UTF-8 and a file of only white space all answer
// "null".
std::string get_save_path_body() {
  const std::filesystem::path path = save_path_file();
  if (!config_io::entry_exists(path)) return "null";
  Result<std::string> text = config_io::read_text_file(path);
  if (!text) return "null";
  const std::string trimmed = config_io::trim_white_space(*text);
  if (trimmed.empty()) return "null";
  // Writing the text as a JSON value adds the quotes and escapes characters such as a backslash or
  // a quote inside the path.
  return json::write_compact(nlohmann::json(trimmed));
}

Result<std::string> set_save_path_body(std::string_view path) {
  // Unlike in in_lexaro_created, a failure to create the folder is returned at once and nothing is
  // written.
  if (Status created = config_io::create_folders(lexaro_dir()); !created) {
    return std::move(created).take_error();
  }
  // The path is stored untrimmed; get_save_path_body trims on reading, so " /music " is kept as it
  // is and answered as "/music".
  if (Status written = config_io::write_file_atomic(save_path_file(), path); !written) {
    return std::move(written).take_error();
  }
  log::info("[SAVE] Save path updated to {}", path);
  return std::string("null");
}

// Each step returns on failure, so a caller gets a complete record or an error. With several bad
// arguments, the error names the first in the order gains, enabled, presetCustom.
Result<EqSettings> eq_settings_from_command_args(const nlohmann::json& args) {
  constexpr std::string_view kCommand = "eq_save_settings";
  EqSettings settings;
  Result<std::vector<float>> gains = argument(args, kCommand, "gains", numbers_value);
  if (!gains) return std::move(gains).take_error();
  settings.gains = std::move(gains).value();
  Result<bool> enabled = argument(args, kCommand, "enabled", [](const nlohmann::json& v) -> Result<bool> {
    if (!v.is_boolean()) return config_detail::type_error(v, "a boolean");
    return v.get<bool>();
  });
  // This tests whether the read succeeded, not the flag: a Result holding false passes, and
  // *enabled then gives the false.
  if (!enabled) return std::move(enabled).take_error();
  settings.enabled = *enabled;
  Result<std::vector<CustomPreset>> presets = argument(args, kCommand, "presetCustom", presets_value);
  if (!presets) return std::move(presets).take_error();
  settings.preset_custom = std::move(presets).value();
  return settings;
}

// Every table row must be present in the arguments, under its camel-case key. Nothing falls back
// to a default as it does when loading the file, so a save replaces all the stored values.
Result<EqAdvancedSettings> eq_advanced_from_command_args(const nlohmann::json& args) {
  constexpr std::string_view kCommand = "eq_save_advanced_settings";
  EqAdvancedSettings values;
  for (const auto& field : kAdvancedFields) {
    if (const auto* flag = std::get_if<bool Advanced::*>(&field.member)) {
      Result<bool> v = argument(args, kCommand, field.argument, [](const nlohmann::json& j) -> Result<bool> {
        if (!j.is_boolean()) return config_detail::type_error(j, "a boolean");
        return j.get<bool>();
      });
      if (!v) return std::move(v).take_error();
      // As above, *v is the flag itself, while the test before it only asked whether reading
      // worked.
      values.*(*flag) = *v;
    } else {
      Result<float> v = argument(args, kCommand, field.argument, number_value);
      if (!v) return std::move(v).take_error();
      values.*std::get<float Advanced::*>(field.member) = *v;
    }
  }
  return values;
}

Result<std::string> save_path_from_command_args(const nlohmann::json& args) {
  // Only the type is checked. An empty string is accepted, and once stored it makes
  // get_save_path_body answer "null".
  return argument(args, "set_save_path", "path", [](const nlohmann::json& v) -> Result<std::string> {
    if (!v.is_string()) return config_detail::type_error(v, "a string");
    return v.get<std::string>();
  });
}

}  // namespace quillon
