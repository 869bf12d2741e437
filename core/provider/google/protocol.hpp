// The messages of the live translation service (Gemini Live API over a WebSocket): the three
// client messages, the records read from every server message, and the rules that classify and
// word service errors. Member names, the model name and enumeration texts are the service's own.
//
// Client messages are compact JSON with the members of every object in ascending byte order of
// their keys. Server messages go through the strict reader: one JSON value, bounded nesting,
// a member this client reads given twice rejects the message, unknown members are skipped.
//
// Thread contract: pure functions, callable from any thread.
#pragma once

#include "core/util/result.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::google {

inline constexpr std::string_view kLiveModel = "models/gemini-3.5-live-translate-preview";
// Deepest nesting accepted in a server message; the records themselves need five levels.
inline constexpr std::size_t kMaxServerMessageDepth = 64;

// The setup message. In translation mode it asks for speech translation into `target_language`
// ("en" when empty) with an output transcription; otherwise it carries `system_prompt` as the
// system instruction (left out when empty). `voice` falls back to "Puck" when empty.
[[nodiscard]] std::string build_setup_message(std::string_view target_language,
                                              std::string_view system_prompt,
                                              bool translation_mode, std::string_view voice);
// One complete user turn holding `text`.
[[nodiscard]] std::string build_client_content(std::string_view text);
// One piece of captured audio, already in Base64, at `sample_rate` Hz.
[[nodiscard]] std::string build_realtime_input(std::string_view base64_audio,
                                               std::uint32_t sample_rate);

struct InlineData {
  std::optional<std::string> mime_type;
  std::optional<std::string> data;  // Base64 of 16-bit PCM at 24000 Hz, mono
};

struct Part {
  std::optional<std::string> text;
  std::optional<InlineData> inline_data;
};

struct ModelTurn {
  std::vector<Part> parts;
};

struct Transcription {
  std::string text;
};

struct ServerContent {
  std::optional<ModelTurn> model_turn;
  std::optional<Transcription> output_transcription;
  bool interrupted = false;
  bool turn_complete = false;
  bool generation_complete = false;
};

struct GoAway {
  std::optional<nlohmann::json> time_left;
};

struct ServerError {
  std::optional<std::int64_t> code;
  std::optional<std::string> message;
  std::optional<std::string> status;
};

struct ServerMessage {
  // Present (non-null) only when the service acknowledges the setup; its content is unused.
  std::optional<nlohmann::json> setup_complete;
  std::optional<ServerContent> server_content;
  std::optional<GoAway> go_away;
  std::optional<ServerError> error;
};

// Reads the whole text of one frame. The error text names the fault, never the input.
[[nodiscard]] Result<ServerMessage> read_server_message(std::string_view text);

// True for an error worth a new connection: code 429, or a status containing
// "RESOURCE_EXHAUSTED", "UNAVAILABLE" or "ABORTED".
[[nodiscard]] bool is_conflict_error(const ServerError& error);

// True for a close frame by which the service refuses a session for its rate limit (it reports
// that by closing with 1011 or 1013 and "RESOURCE_EXHAUSTED" in the reason, not with an error
// message); before any content it is retried like an error with code 429.
[[nodiscard]] bool is_conflict_close(std::optional<std::uint16_t> code, std::string_view reason);

// The text of a service error before, respectively after, the setup acknowledgement.
[[nodiscard]] std::string setup_error_text(const std::optional<std::string>& message);
[[nodiscard]] std::string server_error_text(const std::optional<std::string>& message);

}  // namespace quillon::google
