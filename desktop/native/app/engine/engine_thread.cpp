/*
 * Carries a start request from the calling thread to a running session. The caller's side admits
 * the session, publishes Connecting and spawns a thread; that thread builds an io_context and
 * drives one coroutine, which opens the audio source, publishes its stop flag and awaits the
 * session runner. Failures on the way are turned into page events and an Error state, and an
 * exception escaping the coroutine surfaces from the io_context's run call.
 */
#include "desktop/native/app/engine/engine_thread.hpp"

#include "core/util/json.hpp"
#include "core/util/log.hpp"
#include "desktop/native/app/engine/audio_source_choice.hpp"
#include "desktop/native/app/engine/session_runner.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <exception>
#include <system_error>

namespace quillon {
namespace {

// The session's failure before its runner: reported through both events and the state.
void report_failure(const EngineContext& context, const std::string& message) {
  Emitter& emitter = *context.services.emitter;
  emitter.emit("engine-error", json::write_compact(nlohmann::json(message)));
  emitter.emit("engine-state", EngineState::error(message).event_payload());
  context.shared.engine_state->set(EngineState::error(message));
}

// The engine thread was ended by an exception: the session ends as an error, and the capture
// it may have started is told to stop, so that Stop and the next Start find nothing running.
void end_by_exception(const EngineContext& context, const std::string& what) {
  log::error("[ENGINE] Engine thread ended by an exception: {}", what);
  // The flag is copied out of the lock first and is null when no source has been published.
  if (const StopFlag flag = context.shared.capture_stop->get()) flag->store(true);
  report_failure(context, EngineErrorKind::internal(what).display());
}

}  // namespace

Status start_translation(std::shared_ptr<const EngineContext> context, StartRequest request,
                         const ThreadSpawner& spawn) {
  const EngineShared& shared = context->shared;
  log::info("[START] Attempting to start translation session");
  // Admission comes before any state change, so a refused start leaves the running session's state
  // and input level untouched.
  const std::optional<std::uint64_t> id = shared.session->start();
  if (!id) {
    log::warn("[START] {}", "Already running");
    return fail("Already running");
  }
  log::info("[START] Session acquired: {}", *id);
  // Set before the thread exists; done later, it could overwrite a state the engine thread has
  // already published.
  shared.engine_state->set(EngineState::connecting());
  context->services.emitter->emit("engine-state", EngineState::connecting().event_payload());
  shared.input_level->store(0.0f);

  // std::function needs a copyable callable, so the request sits behind a shared_ptr and copies of
  // the closure share one key. The body moves the request out, so it must run only once.
  std::function<void()> body = [context, session_id = *id,
                                request = std::make_shared<StartRequest>(std::move(request))] {
    run_engine_thread(context, session_id, std::move(*request));
  };
  std::thread thread;
  try {
    thread = spawn ? spawn(std::move(body)) : start_engine_thread(std::move(body));
  } catch (const std::system_error& e) {
    const std::string message = fmt::format("Failed to start the engine thread: {}", e.what());
    log::error("[START] {}", message);
    // No engine thread will run to end this session, so it is ended here; otherwise the next start
    // would still find it admitted.
    shared.session->finish();
    report_failure(*context, message);
    return Error{message};
  }
  // The manager takes over the thread object, since destroying a joinable std::thread terminates
  // the process. The engine thread may already be running, or even have finished, by now.
  shared.session->set_thread(std::move(thread));
  log::info("[START] Engine thread spawned successfully");
  return {};
}

void run_engine_thread(std::shared_ptr<const EngineContext> context, std::uint64_t session_id,
                       StartRequest request) {
  log::info("[ENGINE] Starting engine for session {}", session_id);
  // An optional lets construction fail inside the try block while the io_context itself lives on
  // until this function returns.
  std::optional<boost::asio::io_context> io;
  try {
    io.emplace(1);
  } catch (const std::exception& e) {
    log::error("[ENGINE] Failed to build the engine's run time: {}", e.what());
    report_failure(*context, fmt::format("Runtime error: {}", e.what()));
    // The coroutine that takes the session guard never starts on this path, so the session is
    // finished by hand.
    context->shared.session->finish();
    return;
  }
  // This only queues the coroutine; it runs inside run() below. Rethrowing in the completion
  // handler makes its exception leave run(), where the catch blocks report it; otherwise it would
  // go unnoticed.
  boost::asio::co_spawn(*io, run_translation_engine(context, session_id, std::move(request)),
                        [](std::exception_ptr error) {
                          if (error) std::rethrow_exception(error);
                        });
  try {
    io->run();
  } catch (const std::exception& e) {
    end_by_exception(*context, e.what());
  } catch (...) {
    end_by_exception(*context, "unknown exception");
  }
  // Tasks still on the run time (none in an orderly end) are dropped with it.
}

boost::asio::awaitable<void> run_translation_engine(std::shared_ptr<const EngineContext> context,
                                                    std::uint64_t session_id,
                                                    StartRequest request) {
  const EngineShared& shared = context->shared;
  // Taken before anything that can fail and kept in the coroutine frame, so it is released on
  // return and on exception alike.
  SessionGuard guard = shared.session->guard();
  shared.input_level->store(0.0f);

  OpenedSource opened;
  // Both conditions are needed: "agent_read" without a text still opens a capture source.
  if (request.mode == "agent_read" && request.agent_text) {
    // Read-aloud assistant mode: nothing is captured.
    opened.source = std::make_unique<NullAudioSource>();
    // The runner and the level reports dereference this flag unchecked, so even the silent source
    // needs one.
    opened.stop = std::make_shared<std::atomic<bool>>(false);
  } else {
    auto chosen = create_audio_source(context->services.capture, shared.input_level,
                                      request.input_mode, request.device_name, request.app_pid);
    if (auto* failure = std::get_if<SourceFailure>(&chosen)) {
      log::error("[ENGINE] Audio source error: {}", failure->message);
      Emitter& emitter = *context->services.emitter;
      emitter.emit("engine-error", json::write_compact(nlohmann::json(failure->message)));
      emitter.emit("engine-state", json::write_compact(nlohmann::json(failure->state)));
      shared.engine_state->set(EngineState::error(failure->message));
      // No source was opened, so no flag from an earlier session may stay published as the current
      // one.
      shared.capture_stop->set(nullptr);
      shared.session->finish();
      co_return;
    }
    opened = std::get<OpenedSource>(std::move(chosen));
  }
  // Published before the runner starts, so the source can be stopped through the shared state
  // during the whole session. The runner gets the same flag, not a copy of its value.
  shared.capture_stop->set(opened.stop);

  SessionInputs inputs;
  inputs.session_id = session_id;
  inputs.target_lang = std::move(request.target_lang);
  inputs.source_lang = std::move(request.source_lang);
  inputs.mode = std::move(request.mode);
  inputs.voice = std::move(request.voice);
  inputs.server_url = std::move(request.server_url);
  inputs.api_key = std::move(request.api_key);
  inputs.platform = std::move(request.platform);
  inputs.agent_text = std::move(request.agent_text);
  inputs.source = std::move(opened.source);
  inputs.capture_stop = opened.stop;
  co_await run_translation_session(*context, std::move(inputs));
}

}  // namespace quillon
