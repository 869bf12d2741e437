/*
 * Runs one session from Streaming to its end on the engine thread. It starts the level reports,
 * trades the account key for a live-service key, then lets the provider pull from the audio source
 * and push events through the bridge until it finishes. A failed connect leaves the state at
 * Error, while a live session ends at Idle even when it reports an error. After the reports have
 * started, each return cancels them and raises the capture stop flag.
 */
#include "desktop/native/app/engine/session_runner.hpp"

#include "core/util/json.hpp"
#include "core/util/log.hpp"
#include "desktop/native/app/engine/event_bridge.hpp"
#include "desktop/native/app/engine/system_prompt.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include <fmt/format.h>

namespace quillon {
namespace {

void emit_state(Emitter& emitter, const EngineState& state) {
  emitter.emit("engine-state", state.event_payload());
}

void emit_error(Emitter& emitter, const std::string& message) {
  emitter.emit("engine-error", json::write_compact(nlohmann::json(message)));
}

}  // namespace

// Copies from `inputs`, which the runner still needs afterwards for the audio source and the
// session id. The account key is not part of the configuration.
ProviderConfig make_provider_config(const SessionInputs& inputs, std::string system_prompt) {
  ProviderConfig config;
  config.target_language = inputs.target_lang;
  config.source_language = inputs.source_lang;
  config.system_prompt = std::move(system_prompt);
  config.voice = inputs.voice;
  config.modalities = {"audio", "text"};
  config.agent_text = inputs.agent_text;
  config.sample_rate = 16000;
  return config;
}

boost::asio::awaitable<void> run_translation_session(const EngineContext& context,
                                                     SessionInputs inputs) {
  const EngineShared& shared = context.shared;
  Emitter& emitter = *context.services.emitter;
  SessionManager& session = *shared.session;

  // The source may have been stopped between its opening and this point; the session then ends
  // before it announces Streaming or contacts the server.
  if (inputs.capture_stop->load()) {
    session.ensure_idle();
    co_return;
  }

  session.mark_streaming();
  shared.engine_state->set(EngineState::streaming());
  emit_state(emitter, EngineState::streaming());

  // One snapshot serves the bridge, the level reports and the final stop, so they all act on the
  // same player. Without a player, a constant 0 stands in for the output level.
  const std::shared_ptr<EnginePlayer> player = shared.audio_player->get();
  std::shared_ptr<const std::atomic<float>> output_level =
      player ? player->output_level() : std::make_shared<const std::atomic<float>>(0.0f);
  auto total_ms = std::make_shared<std::atomic<std::uint64_t>>(0);

  // Cancelled without waiting at every end; the task also ends by itself once the capture stop
  // flag is raised.
  auto executor = co_await boost::asio::this_coro::executor;
  // Shared with the detached task, which may still be finishing its wait after this coroutine has
  // returned.
  auto level_control = std::make_shared<LevelTaskControl>(executor);
  auto level_inputs = std::make_shared<const LevelReportInputs>(LevelReportInputs{context.services.emitter, inputs.capture_stop,
                                 shared.input_level,       output_level,
                                 total_ms,                 player,
                                 context.services.level_interval});
  boost::asio::co_spawn(executor, audio_level_task(std::move(level_inputs), level_control),
                        boost::asio::detached);
  // Captures this frame by reference, so it may be called only while the coroutine is alive.
  // Raising the capture flag also ends the audio source.
  auto end_level_reports = [&] {
    level_control->cancel();
    inputs.capture_stop->store(true);
  };

  // The same flag goes to the connector and the provider, so one stop request ends whichever of
  // them is being awaited.
  const StopFlag provider_stop = session.provider_stop();
  // Arguments and callbacks are built as named values before each co_await: GCC 12 destroys
  // some temporaries of a co_await expression twice.
  auto connecting = context.services.connect(inputs.server_url, std::move(inputs.api_key),
                                             inputs.platform, provider_stop);
  ConnectOutcome connected = co_await std::move(connecting);

  SecretBytes live_key;
  std::optional<EngineErrorKind> live_error;
  if (auto* failure = std::get_if<std::string>(&connected.result)) {
    // A text result combined with `stopped` is not a failure: it skips the error report and falls
    // through to the common ending below.
    if (!connected.stopped) {
      emit_error(emitter, *failure);
      shared.engine_state->set(EngineState::error(*failure));
      session.finish();
      end_level_reports();
      co_return;
    }
    // Stopped while waiting for the session server: the session ends like a live session that
    // was stopped, without an error.
  } else {
    live_key = std::get<SecretBytes>(std::move(connected.result));
    ProviderConfig config =
        make_provider_config(inputs, build_system_prompt(inputs.mode, inputs.target_lang));
    // The provider borrows `live_key`, so the key is declared outside this block and must not be
    // moved or destroyed while the provider exists.
    std::unique_ptr<LiveProvider> provider = context.services.make_provider(live_key);
    EngineEventCallback callback =
        make_event_callback(EventBridge{context.services.emitter, total_ms, player});
    auto live = provider->run_session(*inputs.source, std::move(config), std::move(callback),
                                      provider_stop);
    LiveOutcome outcome = co_await std::move(live);
    // Wiped as soon as the session is over, and before the provider that borrows it is released.
    live_key.wipe();
    provider.reset();
    // An empty outcome means the live session ended without an error; the stopped path above
    // leaves `live_error` empty in the same way.
    live_error = std::move(outcome);
  }

  if (live_error) {
    const std::string text = fmt::format("Provider session error: {}", live_error->display());
    log::error("[CONNECT] {}", text);
    emit_error(emitter, text);
  }
  // Speech still queued is cut off before the page is told that the engine is idle.
  if (player) player->stop();
  emit_state(emitter, EngineState::idle());
  shared.engine_state->set(EngineState::idle());
  session.ensure_idle();
  log::info("[ENGINE] Done session {}", inputs.session_id);
  live_key.wipe();
  end_level_reports();
}

}  // namespace quillon
