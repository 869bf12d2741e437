// The shell's command handler: the shared state's bodies behind a running Dispatcher.
#pragma once

#include "core/engine/emitter.hpp"
#include "core/util/result.hpp"
#include "desktop/native/app/command_message.hpp"
#include "desktop/native/app/command_registry.hpp"
#include "desktop/native/app/dispatcher.hpp"
#include "desktop/native/app/translate_state.hpp"

#include <functional>

namespace quillon {

// Registers every body built so far against `state`, starts a Dispatcher and returns the handler
// the shell calls on the GTK thread for each command message (Dispatcher::invoke_handler). The
// handler owns the dispatcher: destroying its last copy finishes the queued synchronous commands
// and stops the async pool. `events` is the page's event road for the bodies that emit; it must
// outlive the handler. `register_more` adds the bodies of modules built above this library (the
// engine, capture, account) before the dispatcher starts. Fails only on a wiring fault (a body
// that does not match its row).
using RegisterMore = std::function<Status(CommandRegistry&)>;
[[nodiscard]] Result<std::function<bool(CommandMessage&)>> make_command_handler(
    const TranslateState& state, Emitter& events, DispatcherOptions options = {},
    const RegisterMore& register_more = {});

}  // namespace quillon
