// Ending things from the application core: the page's Stop, the window closing, and the page's
// request to end the process.
#pragma once

#include "desktop/native/app/engine/engine_context.hpp"

namespace quillon {

// The page's Stop: when a session is starting or streaming, reports "Stopping", stops it and
// waits for its engine thread (holding no lock of the shared state), stops the player, raises
// the capture stop flag and reports "Idle". Otherwise only logs. Runs on the command thread.
void stop_translation(const EngineContext& context);

// Window "main" is asked to close or is being destroyed (the wiring calls this for those two
// events only). Cancels a connecting, streaming or stopping session without waiting for its
// engine thread and reports "Idle"; never delays the close. Runs on the GTK thread.
void on_window_closing(const EngineContext& context);

// Ends the process at once with exit code 0: no reply, no stop, no wait. The log is flushed
// first; static destructors do not run (engine or capture threads may still be alive).
[[noreturn]] void restart_app();

}  // namespace quillon
