// Status and control commands: get_engine_state, stop_stt, diag_log.
#include "desktop/native/app/commands/register_commands.hpp"

#include "core/util/log.hpp"

#include <string>
#include <utility>

namespace quillon {

Status register_status_commands(CommandRegistry& registry, const TranslateState& state) {
  // The state's debug text: "Idle", ..., or Error("message") with the message's quotes,
  // backslashes and control characters escaped and other non-printable characters (general
  // categories Cc, Cf, Zl, Zp, Cs, Co, Cn) written as \u{hex} (EngineState::text).
  if (auto s = registry.add("get_engine_state",
                            [engine_state = state.engine_state] {
                              return engine_state->with(
                                  [](const EngineState& held) { return held.text(); });
                            });
      !s) {
    return s;
  }

  // Takes the flag out and raises it under one hold of the lock, so a session that stores its
  // new flag at the same time is either stopped now or reachable by the next stop_stt. Does not
  // wait for the session to end.
  if (auto s = registry.add("stop_stt",
                            [flag = state.stt_stop_flag] {
                              log::info("[STT] Stopping");
                              flag->with([](StopFlag& held) {
                                if (StopFlag taken = std::exchange(held, nullptr)) taken->store(true);
                              });
                            });
      !s) {
    return s;
  }

  // The page's diagnostic text is accepted and dropped: it may hold anything the user typed.
  return registry.add("diag_log", [](const std::string& /*msg*/) {});
}

}  // namespace quillon
