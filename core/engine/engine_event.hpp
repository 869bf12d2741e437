// EngineEvent: what the live client and the text utilities hand to the engine during a session,
// and EngineEventCallback, the function through which they hand it over.
#pragma once

#include <functional>
#include <string>
#include <variant>

namespace quillon {

namespace engine_event {

// A new piece of translated or assistant text (becomes "translation-delta").
struct TextDelta {
  std::string text;
  friend bool operator==(const TextDelta&, const TextDelta&) = default;
};
// Base64 (standard alphabet, padded) of 16-bit little-endian mono PCM at 24000 Hz; played.
struct AudioChunk {
  std::string data;
  friend bool operator==(const AudioChunk&, const AudioChunk&) = default;
};
// Sent right after each SentenceSegment (becomes "turn-start").
struct TurnStarted {
  friend bool operator==(const TurnStarted&, const TurnStarted&) = default;
};
// One finished sentence (becomes "sentence-segment").
struct SentenceSegment {
  std::string text;
  friend bool operator==(const SentenceSegment&, const SentenceSegment&) = default;
};
// The model's turn or generation is complete (becomes "translation-done").
struct ResponseCompleted {
  friend bool operator==(const ResponseCompleted&, const ResponseCompleted&) = default;
};
// An error message from the live service (becomes "engine-error").
struct Error {
  std::string message;
  friend bool operator==(const Error&, const Error&) = default;
};

}  // namespace engine_event

using EngineEvent = std::variant<engine_event::TextDelta, engine_event::AudioChunk,
                                 engine_event::TurnStarted, engine_event::SentenceSegment,
                                 engine_event::ResponseCompleted, engine_event::Error>;

// Takes one event by value (its text moves to the receiver) and never fails towards the caller.
// Contract for whoever builds one: it must be safe to call from any thread, and copies must
// share what they hold (capture shared state by shared_ptr), so that the last holder releasing
// it releases everything. In this system the live client calls it on the engine thread, one call
// at a time.
using EngineEventCallback = std::function<void(EngineEvent)>;

}  // namespace quillon
