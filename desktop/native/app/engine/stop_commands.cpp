/*
 * Ends a session in two ways that share stop_player_and_capture: the page's Stop waits for the
 * engine thread, while closing the window only requests the stop. Both store each new state before
 * emitting it, so a listener that reacts to the event finds the state already in place.
 */
#include "desktop/native/app/engine/stop_commands.hpp"

#include "core/util/log.hpp"

#include <unistd.h>

namespace quillon {
namespace {

// Player and flag may both be null, and each is used under its own lock, one after the other, so
// the two locks are never held together.
void stop_player_and_capture(const EngineShared& shared) {
  shared.audio_player->with([](const std::shared_ptr<EnginePlayer>& player) {
    if (player) player->stop();
  });
  shared.capture_stop->with([](const StopFlag& flag) {
    if (flag) flag->store(true);
  });
}

}  // namespace

void stop_translation(const EngineContext& context) {
  const EngineShared& shared = context.shared;
  Emitter& emitter = *context.services.emitter;
  log::info("[STOP] Received stop request");
  if (!shared.session->is_running()) {
    log::info("[STOP] No session running, ignoring");
    return;
  }
  shared.engine_state->set(EngineState::stopping());
  emitter.emit("engine-state", EngineState::stopping().event_payload());
  // Marked before stop(), which returns only after the engine thread has exited; marking later
  // would be too late for that thread to see.
  shared.session->mark_user_stopped();
  const std::uint64_t session_id = shared.session->stop();
  log::info("[STOP] Thread for session {} has exited", session_id);
  stop_player_and_capture(shared);
  shared.engine_state->set(EngineState::idle());
  emitter.emit("engine-state", EngineState::idle().event_payload());
  log::info("[STOP] Done \u2014 state is Idle");
}

void on_window_closing(const EngineContext& context) {
  const EngineShared& shared = context.shared;
  log::info("[SHUTDOWN] Window closing \u2014 cancelling session if running");
  const EngineState::Kind kind = shared.engine_state->with([](const EngineState& s) {
    return s.kind();
  });
  // A second closing event finds Idle, set by the first, and returns without another event.
  if (kind == EngineState::Kind::Idle || kind == EngineState::Kind::Error) return;
  shared.session->request_stop();
  stop_player_and_capture(shared);
  shared.engine_state->set(EngineState::idle());
  context.services.emitter->emit("engine-state", EngineState::idle().event_payload());
  log::info("[SHUTDOWN] Engine cancelled");
}

void restart_app() {
  log::info("[RESTART] App restart requested by frontend sync monitor");
  log::flush();
  ::_exit(0);
}

}  // namespace quillon
