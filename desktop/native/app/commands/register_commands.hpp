// Registration of the command bodies, one function per theme, each binding its bodies to the
// parts of the shared state it uses. Start-up registers every theme once (register_commands),
// before it hands the registry to the Dispatcher; a failure is a wiring fault (a body that does
// not match its row).
#pragma once

#include "core/engine/session_manager.hpp"
#include "core/util/result.hpp"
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

// Every theme whose bodies exist, bound to `state`.
[[nodiscard]] Status register_commands(CommandRegistry& registry, const TranslateState& state);

}  // namespace quillon
