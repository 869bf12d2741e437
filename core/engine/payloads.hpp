// The JSON payloads the engine sends to the page for text and for levels.
#pragma once

#include <cstdint>
#include <string>

namespace quillon {

// Payload of "translation-delta" and "sentence-segment".
struct TimedText {
  std::string text;
  // Milliseconds of model speech handed to the player so far in this session.
  std::uint64_t total_ms = 0;

  // Compact JSON, keys "text", "total_ms"; ill-formed UTF-8 in `text` becomes U+FFFD.
  [[nodiscard]] std::string to_json() const;
};

// Payload of "audio-level", sent every 80 ms during a session.
struct AudioLevel {
  float input = 0.0f;           // captured input level, 0.0 to 1.0
  float output = 0.0f;          // played output level, 0.0 to 1.0
  std::uint64_t buffer_ms = 0;  // speech queued in the player, not yet played; 0 without player
  std::uint64_t total_ms = 0;   // model speech handed to the player so far in this session

  // Compact JSON with keys in byte order: "buffer_ms", "input", "output", "total_ms". Levels are
  // written with the value they have as doubles (0.1f → 0.10000000149011612); a level that is not
  // finite is written as null.
  [[nodiscard]] std::string to_json() const;
};

}  // namespace quillon
