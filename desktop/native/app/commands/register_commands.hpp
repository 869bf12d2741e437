// Registration of the command bodies, one function per theme, each binding its bodies to the
// parts of the shared state it uses. Start-up registers every theme once (register_commands),
// before it hands the registry to the Dispatcher; a failure is a wiring fault (a body that does
// not match its row).
#pragma once

#include "core/engine/session_manager.hpp"
#include "core/util/result.hpp"
#include "desktop/native/account/browser_auth.hpp"
#include "desktop/native/account/secret_backend.hpp"
#include "desktop/native/app/command_registry.hpp"
#include "desktop/native/app/translate_state.hpp"
#include "core/engine/emitter.hpp"
#include "desktop/native/config/config_commands.hpp"
#include "desktop/native/updater/updater.hpp"

#include <memory>

namespace quillon {

// get_session_time, was_user_stopped, get_elapsed_seconds.
[[nodiscard]] Status register_session_time_commands(CommandRegistry& registry,
                                                    std::shared_ptr<SessionManager> session);

// load_config, save_config, get_settings, set_settings, and the small settings files:
// eq_load_settings, eq_save_settings, eq_load_advanced_settings, eq_save_advanced_settings,
// get_save_path, set_save_path.
[[nodiscard]] Status register_settings_commands(CommandRegistry& registry,
                                                std::shared_ptr<HeldConfig> config,
                                                std::shared_ptr<HeldSettings> settings);

// The argument `info` of download_update, in the shell's argument error words.
template <>
struct ArgReader<UpdateInfo> {
  static constexpr ArgType type = ArgType::update_info;
  static Result<UpdateInfo> read(const nlohmann::json& value);
};

// check_for_update answers the offer's object or null.
template <>
struct ReplyWriter<UpdateInfo> {
  static std::string write(const UpdateInfo& value) { return json::write_compact(to_json(value)); }
};

// check_for_update, download_update (progress as "update-progress" on `events`, which must
// outlive the registry's handlers), install_update; all bound to the one `updater` of this run.
[[nodiscard]] Status register_update_commands(CommandRegistry& registry,
                                              std::shared_ptr<Updater> updater, Emitter& events);

// The voice-processing commands over the one player: the equalizer (eq_*), voice stretch
// (get_/set_stretch_*), set_volume (also AppSettings::volume), set_audio_speed, and the effect
// stages (denoiser_*, spectral_enhancer_*, breath_controller_*, noise_gate_*, compressor_*,
// exciter_*, limiter_*, loudness_*). Arguments go to the player unchanged; it clamps.
[[nodiscard]] Status register_player_commands(
    CommandRegistry& registry, std::shared_ptr<Locked<std::shared_ptr<AudioPlayer>>> player,
    std::shared_ptr<HeldSettings> settings);

// The native history list and the user's files: get_history, clear_history, undo_clear_history,
// save_translations, save_translations_raw, read_file_content, save_tts_as.
[[nodiscard]] Status register_history_commands(CommandRegistry& registry,
                                               const TranslateState& state);

// get_engine_state, stop_stt, diag_log.
[[nodiscard]] Status register_status_commands(CommandRegistry& registry,
                                              const TranslateState& state);

// get_secure_setting, set_secure_setting, delete_secure_setting (over `secrets`, run one at a
// time in arrival order on a lane of their own, so that a keyring's unlock prompt waiting for the
// person holds no command thread) and desktop_browser_auth (against `server`, opening its page
// with `opener`); all four are asynchronous.
[[nodiscard]] Status register_account_commands(CommandRegistry& registry,
                                               std::shared_ptr<SecretBackend> secrets,
                                               AccountServer server, UrlOpener opener,
                                               BrowserAuthPolling polling = {});

// Every theme whose bodies exist, bound to `state`; the account commands use the Secret
// Service, the production account server and the default browser.
[[nodiscard]] Status register_commands(CommandRegistry& registry, const TranslateState& state);

}  // namespace quillon
