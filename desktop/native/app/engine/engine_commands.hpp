// The engine's page commands in the dispatcher: `start_translation` (asynchronous: it may wait
// for the previous session's engine thread), `stop_translation` and `restart_app`.
#pragma once

#include "core/util/result.hpp"
#include "desktop/native/app/command_registry.hpp"
#include "desktop/native/app/engine/engine_context.hpp"

#include <memory>

namespace quillon {

// `engine` lives as long as the registry's handlers (production: the whole run).
[[nodiscard]] Status register_engine_commands(CommandRegistry& registry,
                                              std::shared_ptr<const EngineContext> engine);

}  // namespace quillon
