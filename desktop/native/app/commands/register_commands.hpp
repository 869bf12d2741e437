// Registration of the command bodies, one function per theme, each binding its bodies to the
// parts of the shared state it uses. Start-up registers every theme once (register_commands),
// before it hands the registry to the Dispatcher; a failure is a wiring fault (a body that does
// not match its row).
#pragma once

#include "core/engine/session_manager.hpp"
#include "core/util/result.hpp"
#include "desktop/native/app/command_registry.hpp"
#include "desktop/native/app/translate_state.hpp"
#include "desktop/native/config/config_commands.hpp"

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

// Every theme whose bodies exist, bound to `state`.
[[nodiscard]] Status register_commands(CommandRegistry& registry, const TranslateState& state);

}  // namespace quillon
