/*
 * Holds the fixed list of commands the page may call and answers lookups in it. build_table writes
 * the rows and sorts them, command_table keeps that one result until the process exits, and
 * find_command bisects it and returns a pointer into it. No set-up call is needed, as the first
 * lookup builds the table; nothing changes a row afterwards, so readers need no lock. Names and
 * keys are views of string literals, which outlive the table. The texts for argument types come
 * from a separate switch that does not touch it.
 */
#include "desktop/native/app/command_table.hpp"

#include <algorithm>

namespace quillon {

std::string_view arg_type_name(ArgType type) noexcept {
  // There is no default case, so a compiler that checks enum switches can point out an enumerator
  // added to ArgType without a text here.
  switch (type) {
    case ArgType::text: return "text";
    case ArgType::number: return "number";
    case ArgType::unsigned_integer: return "unsigned integer";
    case ArgType::boolean: return "boolean";
    // The types that is_optional accepts carry "or null" in their text, so a message shows that
    // null is allowed. A type added to that function needs the same wording here.
    case ArgType::optional_text: return "text or null";
    case ArgType::optional_u32: return "unsigned 32-bit integer or null";
    case ArgType::number_list: return "list of numbers";
    case ArgType::named_number_lists: return "list of [text, list of numbers]";
    case ArgType::app_config: return "AppConfig";
    case ArgType::app_settings: return "AppSettings";
    case ArgType::update_info: return "UpdateInfo";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer. Without
  // this return such a value would run off the end of the function, which is undefined behaviour.
  return "?";
}

namespace {

// The order inside an argument list is a contract with the command's body, which takes its
// parameters in that order: eq_set_gain reads band, then gainDb. An empty list means the command
// takes no arguments. A new row may stand anywhere, as the sort below puts it in place, but its
// name must be unique: equal names would be left in an unspecified order and a lookup would find
// just one of them.
std::vector<CommandSpec> build_table() {
  // The kind decides what a slow body holds up: a sync one delays the commands queued behind it on
  // the command thread, so a body that may wait long belongs under async.
  constexpr CommandKind sync = CommandKind::sync;
  constexpr CommandKind async = CommandKind::async;
  // Sorted by name so that lookup can bisect.
  std::vector<CommandSpec> table{
      {"breath_controller_amount", sync, {}},
      {"breath_controller_is_enabled", sync, {}},
      {"breath_controller_set_amount", sync, {{"amount", ArgType::number}}},
      {"breath_controller_set_enabled", sync, {{"enabled", ArgType::boolean}}},
      {"check_for_update", async, {}},
      {"clear_history", sync, {}},
      {"compressor_attack", sync, {}},
      {"compressor_is_enabled", sync, {}},
      {"compressor_ratio", sync, {}},
      {"compressor_release", sync, {}},
      {"compressor_set_attack", sync, {{"attackMs", ArgType::number}}},
      {"compressor_set_enabled", sync, {{"enabled", ArgType::boolean}}},
      {"compressor_set_ratio", sync, {{"ratio", ArgType::number}}},
      {"compressor_set_release", sync, {{"releaseMs", ArgType::number}}},
      {"compressor_set_threshold", sync, {{"thresholdDb", ArgType::number}}},
      {"compressor_threshold", sync, {}},
      {"delete_secure_setting", async, {{"key", ArgType::text}}},
      {"denoiser_is_enabled", sync, {}},
      {"denoiser_set_enabled", sync, {{"enabled", ArgType::boolean}}},
      {"denoiser_set_threshold", sync, {{"thresholdDb", ArgType::number}}},
      {"desktop_browser_auth", async, {}},
      {"desktop_email_login", async, {{"email", ArgType::text}, {"password", ArgType::text}}},
      {"diag_log", sync, {{"msg", ArgType::text}}},
      {"download_update", async, {{"info", ArgType::update_info}}},
      {"eq_get_all_gains", sync, {}},
      {"eq_get_gain", sync, {{"band", ArgType::unsigned_integer}}},
      {"eq_is_enabled", sync, {}},
      {"eq_load_advanced_settings", sync, {}},
      {"eq_load_settings", sync, {}},
      {"eq_reset", sync, {}},
      {"eq_save_advanced_settings",
       sync,
       {
           {"denoiserEnabled", ArgType::boolean},
           {"denoiserThreshold", ArgType::number},
           {"spectralEnabled", ArgType::boolean},
           {"spectralAmount", ArgType::number},
           {"spectralFreq", ArgType::number},
           {"breathEnabled", ArgType::boolean},
           {"breathAmount", ArgType::number},
           {"noiseGateEnabled", ArgType::boolean},
           {"noiseGateThreshold", ArgType::number},
           {"noiseGateRelease", ArgType::number},
           {"compressorEnabled", ArgType::boolean},
           {"compressorThreshold", ArgType::number},
           {"compressorRatio", ArgType::number},
           {"compressorAttack", ArgType::number},
           {"compressorRelease", ArgType::number},
           {"exciterEnabled", ArgType::boolean},
           {"exciterAmount", ArgType::number},
           {"limiterEnabled", ArgType::boolean},
           {"limiterThreshold", ArgType::number},
           {"limiterRelease", ArgType::number},
           {"loudnessEnabled", ArgType::boolean},
           {"loudnessTarget", ArgType::number},
       }},
      {"eq_save_settings",
       sync,
       {
           {"gains", ArgType::number_list},
           {"enabled", ArgType::boolean},
           {"presetCustom", ArgType::named_number_lists},
       }},
      {"eq_set_all_gains", sync, {{"gains", ArgType::number_list}}},
      {"eq_set_enabled", sync, {{"enabled", ArgType::boolean}}},
      {"eq_set_gain", sync, {{"band", ArgType::unsigned_integer}, {"gainDb", ArgType::number}}},
      {"exciter_amount", sync, {}},
      {"exciter_is_enabled", sync, {}},
      {"exciter_set_amount", sync, {{"amount", ArgType::number}}},
      {"exciter_set_enabled", sync, {{"enabled", ArgType::boolean}}},
      {"get_app_audio_sessions", sync, {}},
      {"get_elapsed_seconds", sync, {}},
      {"get_engine_state", sync, {}},
      {"get_history", sync, {}},
      {"get_mic_devices", sync, {}},
      {"get_running_apps", sync, {}},
      {"get_save_path", sync, {}},
      {"get_secure_setting", async, {{"key", ArgType::text}}},
      {"get_session_time", sync, {}},
      {"get_settings", sync, {}},
      {"get_stretch_enabled", sync, {}},
      {"get_stretch_formant", sync, {}},
      {"get_stretch_semitones", sync, {}},
      {"get_stretch_tonality", sync, {}},
      {"install_update", sync, {{"installerPath", ArgType::text}}},
      {"limiter_is_enabled", sync, {}},
      {"limiter_release", sync, {}},
      {"limiter_set_enabled", sync, {{"enabled", ArgType::boolean}}},
      {"limiter_set_release", sync, {{"releaseMs", ArgType::number}}},
      {"limiter_set_threshold", sync, {{"thresholdDb", ArgType::number}}},
      {"limiter_threshold", sync, {}},
      {"load_config", sync, {}},
      {"loudness_is_enabled", sync, {}},
      {"loudness_set_enabled", sync, {{"enabled", ArgType::boolean}}},
      {"loudness_set_target", sync, {{"lufs", ArgType::number}}},
      {"loudness_target", sync, {}},
      {"noise_gate_attack", sync, {}},
      {"noise_gate_is_enabled", sync, {}},
      {"noise_gate_release", sync, {}},
      {"noise_gate_set_attack", sync, {{"attackMs", ArgType::number}}},
      {"noise_gate_set_enabled", sync, {{"enabled", ArgType::boolean}}},
      {"noise_gate_set_release", sync, {{"releaseMs", ArgType::number}}},
      {"noise_gate_set_threshold", sync, {{"thresholdDb", ArgType::number}}},
      {"noise_gate_threshold", sync, {}},
      {"read_file_content", sync, {{"path", ArgType::text}}},
      {"restart_app", sync, {}},
      {"save_config", sync, {{"config", ArgType::app_config}}},
      {"save_translations", sync, {{"path", ArgType::text}}},
      {"save_translations_raw", sync, {{"path", ArgType::text}, {"content", ArgType::text}}},
      {"save_tts_as", sync, {{"dest", ArgType::text}, {"voice", ArgType::text}}},
      {"set_audio_speed", sync, {{"speed", ArgType::number}}},
      {"set_save_path", sync, {{"path", ArgType::text}}},
      {"set_secure_setting", async, {{"key", ArgType::text}, {"value", ArgType::text}}},
      {"set_settings", sync, {{"settings", ArgType::app_settings}}},
      {"set_stretch_enabled", sync, {{"enabled", ArgType::boolean}}},
      {"set_stretch_formant", sync, {{"semitones", ArgType::number}}},
      {"set_stretch_semitones", sync, {{"semitones", ArgType::number}}},
      {"set_stretch_tonality", sync, {{"tonality", ArgType::number}}},
      {"set_volume", sync, {{"volume", ArgType::number}}},
      {"spectral_enhancer_amount", sync, {}},
      {"spectral_enhancer_frequency", sync, {}},
      {"spectral_enhancer_is_enabled", sync, {}},
      {"spectral_enhancer_set_amount", sync, {{"amount", ArgType::number}}},
      {"spectral_enhancer_set_enabled", sync, {{"enabled", ArgType::boolean}}},
      {"spectral_enhancer_set_frequency", sync, {{"freq", ArgType::number}}},
      {"start_stt",
       async,
       {
           {"apiKey", ArgType::text},
           {"language", ArgType::text},
           {"deviceName", ArgType::optional_text},
       }},
      {"start_translation",
       async,
       {
           {"targetLang", ArgType::text},
           {"sourceLang", ArgType::optional_text},
           {"mode", ArgType::optional_text},
           {"voice", ArgType::optional_text},
           {"serverUrl", ArgType::text},
           {"apiKey", ArgType::text},
           {"platform", ArgType::text},
           {"deviceName", ArgType::optional_text},
           {"inputMode", ArgType::optional_text},
           {"appPid", ArgType::optional_u32},
           {"agentText", ArgType::optional_text},
       }},
      {"stop_stt", sync, {}},
      {"stop_translation", sync, {}},
      {"tts_play",
       async,
       {
           {"text", ArgType::text},
           {"language", ArgType::text},
           {"voice", ArgType::text},
           {"apiKey", ArgType::text},
       }},
      {"undo_clear_history", sync, {}},
      {"was_user_stopped", sync, {}},
  };
  // The views compare byte by byte, so an underscore (0x5F) comes before the lower-case letters
  // and a name comes before its own extensions: save_translations before save_translations_raw.
  // find_command has to compare in the same way, or its bisection would miss rows that are
  // present.
  std::sort(table.begin(), table.end(),
            [](const CommandSpec& a, const CommandSpec& b) { return a.name < b.name; });
  return table;
}

}  // namespace

const std::vector<CommandSpec>& command_table() {
  // The language runs this initialiser once even if several threads arrive together; the others
  // wait until the table is complete. If building it threw, for lack of memory say, the next call
  // would try again. The vector is const, so its rows do not move and pointers to them stay valid
  // until static destruction at exit.
  static const std::vector<CommandSpec> table = build_table();
  return table;
}

const CommandSpec* find_command(std::string_view name) {
  const auto& table = command_table();
  // Finds the first row whose name is not below the one asked for, which need not be a match. For
  // "eq_set" that is eq_set_all_gains, and for an empty name it is the first row,
  // breath_controller_amount.
  auto it = std::lower_bound(table.begin(), table.end(), name,
                             [](const CommandSpec& row, std::string_view n) { return row.name < n; });
  // The end test has to come first: a name after the last row, such as "zzz", yields end(), which
  // must not be dereferenced. The equality test then turns near misses into nullptr, so "eq_set"
  // is not taken for eq_set_all_gains.
  if (it == table.end() || it->name != name) return nullptr;
  // The pointer leads into the static table itself, so the caller neither owns nor frees the row.
  return &*it;
}

}  // namespace quillon
