/*
 * Translates what the live session produces into page events and playback, and reports audio
 * levels alongside. Speech chunks raise a shared millisecond counter that later text events and
 * each level report read, which lets the page place text against the audio. The callback and the
 * level task share ownership of what they use, so neither depends on the runner's frame.
 */
#include "desktop/native/app/engine/event_bridge.hpp"

#include "core/engine/payloads.hpp"
#include "core/util/base64.hpp"
#include "core/util/json.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <span>
#include <type_traits>

namespace quillon {

void on_engine_event(const EventBridge& bridge, EngineEvent event) {
  // Read once, first: the texts of this event carry the count as it was when it arrived.
  const std::uint64_t total = bridge.total_ms->load();
  Emitter& emitter = *bridge.emitter;
  std::visit(
      [&](auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, engine_event::TextDelta>) {
          emitter.emit("translation-delta", TimedText{std::move(e.text), total}.to_json());
        } else if constexpr (std::is_same_v<E, engine_event::SentenceSegment>) {
          emitter.emit("sentence-segment", TimedText{std::move(e.text), total}.to_json());
        } else if constexpr (std::is_same_v<E, engine_event::TurnStarted>) {
          emitter.emit("turn-start", "null");
        } else if constexpr (std::is_same_v<E, engine_event::ResponseCompleted>) {
          emitter.emit("translation-done", "null");
        } else if constexpr (std::is_same_v<E, engine_event::Error>) {
          emitter.emit("engine-error", json::write_compact(nlohmann::json(std::move(e.message))));
        } else if constexpr (std::is_same_v<E, engine_event::AudioChunk>) {
          auto pcm = base64::decode(e.data);
          // Without a player nothing is counted either, so the total stays at 0 for the whole
          // session.
          if (!pcm || !bridge.player || pcm.value().empty()) return;
          // For example, 4800 bytes are 2400 samples and add 100 ms; 1000 bytes are 500 samples
          // and add 20 ms, not 20.83. The count rises before playback is tried.
          const std::string& bytes = pcm.value();
          // Whole 16-bit samples at 24000 per second; the fraction of a millisecond is dropped
          // per chunk.
          bridge.total_ms->fetch_add((bytes.size() / 2) * 1000 / 24000);
          (void)bridge.player->play_chunk(
              std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 24000,
              1);
        }
      },
      event);
}

EngineEventCallback make_event_callback(EventBridge bridge) {
  // One bridge sits behind a shared_ptr, so copying the callback copies neither the emitter nor
  // the player reference.
  auto shared = std::make_shared<const EventBridge>(std::move(bridge));
  return [shared](EngineEvent event) { on_engine_event(*shared, std::move(event)); };
}

boost::asio::awaitable<void> audio_level_task(std::shared_ptr<const LevelReportInputs> inputs,
                                              std::shared_ptr<LevelTaskControl> control) {
  // A raised capture stop is seen only here, after the current pause, while cancel() also cuts the
  // pause short.
  while (!control->cancelled_ && !inputs->capture_stop->load()) {
    AudioLevel level;
    level.input = inputs->input_level->load();
    level.output = inputs->output_level->load();
    level.buffer_ms = inputs->player ? inputs->player->buffered_ms() : 0;
    level.total_ms = inputs->total_ms->load();
    inputs->emitter->emit("audio-level", level.to_json());
    // Cancelling a timer with no pending wait has no effect, so without this check the task would
    // start a full pause before it noticed.
    if (control->cancelled_) co_return;  // cancelled while the report was sent
    control->timer_.expires_after(inputs->interval);
    boost::system::error_code ec;
    // Cancellation ends the wait with an error code instead of an exception; the code is ignored
    // because the loop condition decides whether to go on.
    co_await control->timer_.async_wait(
        boost::asio::redirect_error(boost::asio::use_awaitable, ec));
  }
}

}  // namespace quillon
