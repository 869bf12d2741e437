// Test helpers for EngineEvent: readable gtest output and a recording callback.
#pragma once

#include "core/engine/engine_event.hpp"

#include <mutex>
#include <ostream>
#include <utility>
#include <vector>

namespace quillon {
namespace engine_event {

inline void PrintTo(const TextDelta& e, std::ostream* os) { *os << "TextDelta '" << e.text << "'"; }
inline void PrintTo(const AudioChunk& e, std::ostream* os) {
  *os << "AudioChunk (" << e.data.size() << " base64 chars)";
}
inline void PrintTo(const TurnStarted&, std::ostream* os) { *os << "TurnStarted"; }
inline void PrintTo(const SentenceSegment& e, std::ostream* os) {
  *os << "SentenceSegment '" << e.text << "'";
}
inline void PrintTo(const ResponseCompleted&, std::ostream* os) { *os << "ResponseCompleted"; }
inline void PrintTo(const Error& e, std::ostream* os) { *os << "Error '" << e.message << "'"; }

}  // namespace engine_event

// Collects every event delivered through its callback, in order. The callback may be called from
// any thread; it shares the recorder's storage, so the recorder must outlive it.
class EventRecorder {
 public:
  [[nodiscard]] EngineEventCallback callback() {
    return [this](EngineEvent event) {
      std::lock_guard lock(mutex_);
      events_.push_back(std::move(event));
    };
  }
  // Returns the events so far and forgets them.
  [[nodiscard]] std::vector<EngineEvent> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<EngineEvent> events_;
};

}  // namespace quillon
