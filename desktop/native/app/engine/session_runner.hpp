// The session runner: one live translation session from the moment its audio source exists
// until it is over. Runs as the top-level task of the engine thread's io_context.
#pragma once

#include "core/util/secret_bytes.hpp"
#include "desktop/native/app/engine/engine_context.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace quillon {

// What one session runs with, owned by the runner.
struct SessionInputs {
  std::uint64_t session_id = 0;
  std::string target_lang;
  std::string source_lang;
  std::string mode;
  std::string voice;
  std::string server_url;
  SecretBytes api_key;  // the account key
  std::string platform;
  std::optional<std::string> agent_text;
  std::unique_ptr<AudioSource> source;
  StopFlag capture_stop;
};

// The per-session settings handed to the live client.
[[nodiscard]] ProviderConfig make_provider_config(const SessionInputs& inputs,
                                                  std::string system_prompt);

// Announces Streaming, starts the level reports, obtains the live-service key, runs the live
// client and ends the session: in Idle after the live client (its error reported as "Provider
// session error: ..."), in Error without an "engine-state" event when the session server fails.
// A stop during the session-server exchange ends the session like a live session's end. Every
// path raises the capture stop flag last, so capture and the level reports end with the session.
[[nodiscard]] boost::asio::awaitable<void> run_translation_session(const EngineContext& context,
                                                                   SessionInputs inputs);

}  // namespace quillon
