// The real collaborators of the engine and the commands of the modules above the dispatcher
// library (engine, capture, account), and how they are bound to the shared state. Production
// start-up uses production_services(); tests pass loopback endpoints and fake capture.
#pragma once

#include "core/engine/emitter.hpp"
#include "core/provider/google/google_provider.hpp"
#include "desktop/native/account/account_server.hpp"
#include "desktop/native/app/command_registry.hpp"
#include "desktop/native/app/engine/engine_context.hpp"
#include "desktop/native/app/speech/speech_commands.hpp"
#include "desktop/native/app/translate_state.hpp"

#include <memory>

namespace quillon {

struct AppServices {
  CaptureFactory capture;
  SessionConnector connect;
  LiveProviderFactory make_provider;
  AccountServer account;
  SpeechServices speech;
};

// The PulseAudio output player, opened with the configured volume and speed; nullptr (logged)
// when no output could be opened.
[[nodiscard]] AudioPlayerFactory pulse_player_factory();
// The microphone and application-audio sources.
[[nodiscard]] CaptureFactory device_capture_factory();
// A Google live provider per session, reaching `endpoint`.
[[nodiscard]] LiveProviderFactory google_provider_factory(google::LiveEndpoint endpoint = {},
                                            google::LiveTimings timings = {});
// Device capture, the session server over libcurl, Google, the built-in account server, and the
// speech services with their key in the Secret Service.
[[nodiscard]] AppServices production_services();

// The engine's view of `state`: the same engine state, level, session and capture flag, the
// state's player behind the engine's player seam. `events` must outlive the context.
[[nodiscard]] std::shared_ptr<const EngineContext> make_engine_context(const TranslateState& state,
                                                                       Emitter& events,
                                                                       const AppServices& services);

// start_translation, stop_translation, restart_app, get_mic_devices, get_app_audio_sessions,
// get_running_apps and desktop_email_login (the secure settings and the browser sign-in are
// registered with the other account commands).
[[nodiscard]] Status register_app_commands(CommandRegistry& registry,
                                           std::shared_ptr<const EngineContext> engine,
                                           const AppServices& services);

}  // namespace quillon
