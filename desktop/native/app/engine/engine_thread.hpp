// Starting a translation session: admission, the engine thread with its own single-threaded
// io_context, the choice of the audio source, then the session runner.
#pragma once

#include "core/util/result.hpp"
#include "core/util/secret_bytes.hpp"
#include "desktop/native/app/engine/engine_context.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace quillon {

// The arguments of `start_translation` with their defaults applied.
struct StartRequest {
  std::string target_lang;
  std::string source_lang;       // default ""
  std::string mode = "translate";
  std::string voice = "Tina";
  std::string server_url;
  SecretBytes api_key;           // the account key
  std::string platform;
  std::optional<std::string> device_name;
  std::string input_mode = "Microphone";
  std::optional<std::uint32_t> app_pid;
  std::optional<std::string> agent_text;
};

// Starts the engine thread that runs `body`; the default is start_engine_thread. Tests inject a
// spawner that fails.
using ThreadSpawner = std::function<std::thread(std::function<void()> body)>;

// Admits the session (else fails with "Already running", changing nothing), sets Connecting and
// tells the page, and hands the session to a new engine thread; returns once that thread runs.
// May block while the previous session's engine thread ends. When the thread cannot be created
// the session manager returns to idle, the state becomes Error with the cause, the page gets
// "engine-error" and "engine-state" "Error", and the command fails with the cause.
// `context` must outlive every engine thread it starts (production: the whole run).
[[nodiscard]] Status start_translation(std::shared_ptr<const EngineContext> context,
                                       StartRequest request, const ThreadSpawner& spawn = {});

// The body of an engine thread: builds its io_context and runs run_translation_engine on it.
void run_engine_thread(std::shared_ptr<const EngineContext> context, std::uint64_t session_id,
                       StartRequest request);

// Holds the session's guard, chooses and publishes the audio source, runs the session runner.
[[nodiscard]] boost::asio::awaitable<void> run_translation_engine(
    std::shared_ptr<const EngineContext> context, std::uint64_t session_id, StartRequest request);

}  // namespace quillon
