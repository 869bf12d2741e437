// One live session over an open connection: the setup handshake, the optional user text turn,
// then the loop that streams captured audio in 40 ms pieces (gathered from the source's smaller
// chunks) and turns server messages into engine events.
//
// Thread contract: runs as one coroutine on the engine thread's single-threaded io_context; the
// callback is called inline, in message order; the stop flag is only read.
#pragma once

#include "core/audio/audio_source.hpp"
#include "core/engine/engine_event.hpp"
#include "core/net/websocket.hpp"
#include "core/provider/google/live_timings.hpp"
#include "core/provider/live_provider.hpp"
#include "core/util/result.hpp"

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace quillon::google {

// The connection as a session sees it: a receiving side and a sending side. The session keeps
// one receive pending across its loop turns so that no item is lost; the transport must
// complete that receive once the connection is closed or torn down.
class LiveTransport {
 public:
  virtual ~LiveTransport() = default;
  // The next item; at most one receive at a time.
  virtual boost::asio::awaitable<net::WsReceived> receive() = 0;
  // Sends one text frame within `limit`.
  virtual boost::asio::awaitable<Status> send_text(std::string text,
                                                   std::chrono::milliseconds limit) = 0;
  // Tears the connection down at once: pending and later operations complete with errors.
  virtual void abort() noexcept = 0;
};

struct LiveSessionSettings {
  std::string target_language;
  std::string system_prompt;
  std::string voice;
  std::optional<std::string> agent_text;  // sent as one user turn; then no audio is pulled
  bool translation_mode = true;
};

// The text of a text frame, or of a binary frame holding valid UTF-8; nothing otherwise.
[[nodiscard]] std::optional<std::string> message_text(const net::WsReceived& item);

// Runs the session until it ends. Errors: Network (connection or setup failure, time-out,
// a connection lost, refused or failed while streaming), Server and Conflict (a service error,
// or a close for the rate limit before any content, which is also reported as an Error event
// first). A raised stop flag ends every wait within about one tick of `timings`.
boost::asio::awaitable<LiveOutcome> run_live_session(std::shared_ptr<LiveTransport> transport,
                                                     AudioSource& source,
                                                     const EngineEventCallback& callback,
                                                     const LiveSessionSettings& settings,
                                                     std::shared_ptr<const std::atomic<bool>> stop,
                                                     const LiveTimings& timings);

}  // namespace quillon::google
