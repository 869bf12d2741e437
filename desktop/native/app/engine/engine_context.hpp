// What the translation engine works with: the members of the shared application state that a
// session touches, and the collaborators it reaches through seams (page events, capture, player,
// session server, live provider). Production wiring builds one EngineContext at start-up from
// the shared state and the real collaborators; tests build one from fakes.
#pragma once

#include "core/audio/audio_source.hpp"
#include "core/audio/level.hpp"
#include "core/engine/emitter.hpp"
#include "core/engine/engine_error.hpp"
#include "core/engine/engine_state.hpp"
#include "core/engine/session_manager.hpp"
#include "core/provider/live_provider.hpp"
#include "core/util/result.hpp"
#include "core/util/secret_bytes.hpp"
#include "desktop/native/app/locked.hpp"

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>

namespace quillon {

using StopFlag = std::shared_ptr<std::atomic<bool>>;
// The captured input level (0..1), written by the capture side, read without a lock.
using InputLevel = SharedLevel;

// The player operations a session uses. The real side forwards to the application's one
// AudioPlayer; tests use a recording fake.
// Thread contract: every operation may be called from any thread (the engine thread plays and
// reads; stop_translation and the window-close handler stop).
class EnginePlayer {
 public:
  virtual ~EnginePlayer() = default;
  // 16-bit little-endian PCM at `source_rate` Hz, `channels` interleaved. Queues and returns.
  virtual Status play_chunk(std::span<const std::uint8_t> pcm, std::uint32_t source_rate,
                            std::uint16_t channels) = 0;
  // Milliseconds queued and not yet played.
  [[nodiscard]] virtual std::uint64_t buffered_ms() = 0;
  // The level (0..1) of the speech last played; the cell is shared and read without a lock.
  [[nodiscard]] virtual std::shared_ptr<const std::atomic<float>> output_level() const = 0;
  // Ends playback at once.
  virtual void stop() = 0;
};

// The members of the shared application state that the engine reads and writes. Each is shared
// with the rest of the application; copying this copies the references. Locks are taken one at
// a time and never while waiting for an engine thread.
struct EngineShared {
  std::shared_ptr<Locked<EngineState>> engine_state = std::make_shared<Locked<EngineState>>();
  // Holds the player for the whole run, or nothing when no output device could be opened.
  std::shared_ptr<Locked<std::shared_ptr<EnginePlayer>>> audio_player =
      std::make_shared<Locked<std::shared_ptr<EnginePlayer>>>();
  InputLevel input_level = make_shared_level(0.0F);
  std::shared_ptr<SessionManager> session = std::make_shared<SessionManager>();
  // The stop flag of the current session's audio source, or nothing.
  std::shared_ptr<Locked<StopFlag>> capture_stop = std::make_shared<Locked<StopFlag>>();
};

// An opened capture source with its stop flag (raising the flag ends the source).
struct OpenedSource {
  std::unique_ptr<AudioSource> source;
  StopFlag stop;
};

// Opens the capture sources (runs on the engine thread; may block briefly while a device opens).
// The real side starts the microphone and application-audio sources; tests substitute fakes.
struct CaptureFactory {
  // `device_name` absent: the default input device; otherwise that device, looked up by name.
  std::function<std::variant<OpenedSource, EngineErrorKind>(
      const std::optional<std::string>& device_name, InputLevel level)>
      open_microphone;
  // One application (16 kHz mono, child processes included).
  std::function<std::variant<OpenedSource, EngineErrorKind>(std::uint32_t pid, InputLevel level)>
      open_application;
};

// The outcome of the session-server exchange: the live-service key, or the failure text shown
// to the page ("Connect request failed: ...", "Connect failed (...): ...", "Parse connect
// response failed: ..."), or `stopped` when the session's stop flag ended the exchange.
struct ConnectOutcome {
  std::variant<SecretBytes, std::string> result;
  bool stopped = false;
};

// Asks the session server for this session's live-service key. Runs on the engine thread's
// io_context and must keep it responsive (the level reports go on meanwhile); it returns within
// 250 ms once `stop` is raised.
using SessionConnector = std::function<boost::asio::awaitable<ConnectOutcome>(
    std::string server_url, SecretBytes account_key, std::string platform, StopFlag stop)>;

// Builds the live provider for one session. `key` is the runner's copy of the live-service key,
// lent for the provider's whole life; the runner wipes it before it releases the provider.
using LiveProviderFactory = std::function<std::unique_ptr<LiveProvider>(const SecretBytes& key)>;

struct EngineServices {
  std::shared_ptr<Emitter> emitter;
  CaptureFactory capture;
  SessionConnector connect;
  LiveProviderFactory make_provider;
  // Pause between two "audio-level" reports.
  std::chrono::milliseconds level_interval{80};
};

struct EngineContext {
  EngineShared shared;
  EngineServices services;
};

}  // namespace quillon
