// The session's bridge from engine events to the page and the player, and its level reports.
// Both run on the engine thread's io_context, never at the same time as each other.
#pragma once

#include "core/engine/emitter.hpp"
#include "core/engine/engine_event.hpp"
#include "desktop/native/app/engine/engine_context.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

namespace quillon {

// Milliseconds of model speech handed to the player in this session; fresh (0) per session.
using SpeechCounter = std::shared_ptr<std::atomic<std::uint64_t>>;

// The state behind a session's EngineEventCallback.
struct EventBridge {
  std::shared_ptr<Emitter> emitter;
  SpeechCounter total_ms;
  std::shared_ptr<EnginePlayer> player;  // the session's player snapshot; may be null
};

// Turns one event into at most one page event, or, for model speech (Base64 of 24 kHz mono
// 16-bit PCM), into playback counted in `total_ms`. Never fails: undecodable speech is dropped,
// a playback error is dropped (the chunk still counts).
void on_engine_event(const EventBridge& bridge, EngineEvent event);

// The callback the live client calls; copies share `bridge`.
[[nodiscard]] EngineEventCallback make_event_callback(EventBridge bridge);

struct LevelReportInputs {
  std::shared_ptr<Emitter> emitter;
  StopFlag capture_stop;  // raising it ends the reports
  InputLevel input_level;
  std::shared_ptr<const std::atomic<float>> output_level;
  SpeechCounter total_ms;
  std::shared_ptr<EnginePlayer> player;  // may be null: buffer_ms is then 0
  std::chrono::milliseconds interval{80};
};

// The handle through which the session runner ends the level reports. Engine thread only.
class LevelTaskControl {
 public:
  explicit LevelTaskControl(const boost::asio::any_io_executor& executor) : timer_(executor) {}
  // No report is sent after this returns; the task ends without waiting for its pause.
  void cancel() {
    cancelled_ = true;
    timer_.cancel();
  }

 private:
  friend boost::asio::awaitable<void> audio_level_task(std::shared_ptr<const LevelReportInputs>,
                                                       std::shared_ptr<LevelTaskControl>);
  bool cancelled_ = false;
  boost::asio::steady_timer timer_;
};

// Sends "audio-level" at once, then after each pause of `interval`, until the capture stop flag
// is found raised or `control` is cancelled. `control` must belong to the task's executor.
[[nodiscard]] boost::asio::awaitable<void> audio_level_task(
    std::shared_ptr<const LevelReportInputs> inputs, std::shared_ptr<LevelTaskControl> control);

}  // namespace quillon
