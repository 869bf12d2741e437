// The small settings files in the "lexaro" folder: eq_settings.json (EqSettings),
// eq_advanced.json (EqAdvancedSettings) and save_path.txt (the history's last save path).
// Nothing is kept in memory: each load reads its file afresh, each save rewrites it whole
// (temporary file + rename). Values are stored and returned as given: no range checks, nothing
// applied to the player.
//
// Both JSON files are two-space pretty JSON with keys in ascending byte order; 32-bit values are
// written widened to 64 bits (0.3f as 0.30000001192092896, -50 as -50.0), while replies show the
// 32-bit form (0.3, -50.0).
//
// Threads: the command thread, one call at a time; no locks.
#pragma once

#include "core/util/result.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillon {

// A named equalizer preset. In files, replies and arguments: the array [name, [gains...]].
struct CustomPreset {
  std::string name;
  std::vector<float> gains;
  bool operator==(const CustomPreset&) const = default;
};

struct EqSettings {
  std::vector<float> gains;  // dB, lowest band first; any count
  bool enabled = true;
  std::vector<CustomPreset> preset_custom;
  bool operator==(const EqSettings&) const = default;
};

// The stored values of the voice-effect stages. These defaults stand in for a missing file and
// for each missing or mistyped member; they are not the effects chain's own start values.
struct EqAdvancedSettings {
  bool denoiser_enabled = false;
  float denoiser_threshold = -50.0F;
  bool spectral_enabled = false;
  float spectral_amount = 0.3F;
  float spectral_freq = 8000.0F;
  bool breath_enabled = false;
  float breath_amount = 0.5F;
  bool noise_gate_enabled = false;
  float noise_gate_threshold = -40.0F;
  float noise_gate_release = 50.0F;
  bool compressor_enabled = false;
  float compressor_threshold = -20.0F;
  float compressor_ratio = 2.0F;
  float compressor_attack = 10.0F;
  float compressor_release = 80.0F;
  bool exciter_enabled = false;
  float exciter_amount = 0.3F;
  bool limiter_enabled = true;
  float limiter_threshold = -1.0F;
  float limiter_release = 10.0F;
  bool loudness_enabled = false;
  float loudness_target = -16.0F;
  bool operator==(const EqAdvancedSettings&) const = default;
};

// Paths in the lexaro folder. The two equalizer paths create the folder (and parents) first,
// ignoring failure; save_path_file does not.
[[nodiscard]] std::filesystem::path eq_settings_path();
[[nodiscard]] std::filesystem::path eq_advanced_settings_path();
[[nodiscard]] std::filesystem::path save_path_file();

// One element of the file's preset_custom array: an array whose first element is a string and
// second an array (its numbers kept, other elements skipped; elements after the second
// ignored). Anything else gives nothing.
[[nodiscard]] std::optional<CustomPreset> parse_custom_preset(const nlohmann::json& element);

// Typed loads. nullopt: no eq_settings.json (logged "EQ settings file not found"). Errors: the
// read's system text, "stream did not contain valid UTF-8", or the JSON reader's text.
[[nodiscard]] Result<std::optional<EqSettings>> load_eq_settings();
[[nodiscard]] Result<EqAdvancedSettings> load_eq_advanced_settings();

// ---- command bodies: success = the reply's compact JSON text, error = the reply's error text
// (no prefix). The dispatcher answers the text as it stands and wraps an error into a JSON
// string.

// eq_load_settings: "null" without a file, else [gains,enabled,[[name,[gains]],...]].
[[nodiscard]] Result<std::string> eq_load_settings_body();
// eq_save_settings: writes eq_settings.json, replies "null"; error = the write's system text.
[[nodiscard]] Result<std::string> eq_save_settings_body(const EqSettings& settings);
// eq_load_advanced_settings: the 22 fields in declared order, the defaults without a file.
[[nodiscard]] Result<std::string> eq_load_advanced_settings_body();
// eq_save_advanced_settings: writes eq_advanced.json, replies "null".
[[nodiscard]] Result<std::string> eq_save_advanced_settings_body(const EqAdvancedSettings& values);
// get_save_path: the trimmed remembered path as a JSON string, or "null". Never fails and never
// creates the lexaro folder.
[[nodiscard]] std::string get_save_path_body();
// set_save_path: creates the lexaro folder, stores `path` byte for byte, replies "null"; error =
// the folder creation's or the write's system text.
[[nodiscard]] Result<std::string> set_save_path_body(std::string_view path);

// ---- argument readers for the dispatcher. Keys are read in their fixed order; the first
// missing or mistyped one fails with the complete argument error
// "invalid args `<key>` for command `<command>`: <cause>", ready to be replied as it stands.
// Numbers are any JSON number narrowed to 32 bits; one that is not finite after narrowing is
// refused (it could not be written to the file and read back).

// eq_save_settings: gains, enabled, presetCustom (each entry exactly [text, [numbers]]).
[[nodiscard]] Result<EqSettings> eq_settings_from_command_args(const nlohmann::json& args);
// eq_save_advanced_settings: denoiserEnabled ... loudnessTarget.
[[nodiscard]] Result<EqAdvancedSettings> eq_advanced_from_command_args(const nlohmann::json& args);
// set_save_path: path.
[[nodiscard]] Result<std::string> save_path_from_command_args(const nlohmann::json& args);

}  // namespace quillon
