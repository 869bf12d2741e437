// Reading one message of the speech-to-text service (the payload of a Text frame).
//
// A pure function of its input: no state, no I/O, no logging. It accepts any bytes and never
// throws, so it can be driven directly by a fuzzer.
//
// Accepted: one JSON object whose members are all optional; null counts as absent; members of
// other names are ignored. Refused as a whole (the message is then skipped): text that is not
// one strict JSON object (bad JSON, trailing characters, invalid UTF-8, a member given twice at
// any depth), or a known member of another type than below. `error_code` is taken as a string
// or as an integer (written in decimal), since the service sends numbers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::soniox {

struct SttToken {
  std::optional<std::string> text;
  bool is_final = false;  // absent reads as false

  friend bool operator==(const SttToken&, const SttToken&) = default;
};

struct SttResponse {
  std::optional<std::vector<SttToken>> tokens;  // present (maybe empty) or absent
  bool finished = false;
  std::optional<std::string> error_code;
  std::optional<std::string> error_message;

  friend bool operator==(const SttResponse&, const SttResponse&) = default;
};

// The message, or nothing when it is unreadable.
[[nodiscard]] std::optional<SttResponse> read_stt_response(std::string_view payload);

// The texts of the final tokens in order, exactly as sent: the service puts the spaces between
// words into the tokens themselves (a leading space, or a token of its own), so trimming one
// would run words together. Tokens that are not final or have no or an empty text are left out.
[[nodiscard]] std::vector<std::string> final_token_texts(const std::vector<SttToken>& tokens);

}  // namespace quillon::soniox
