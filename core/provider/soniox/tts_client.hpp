// The text-to-speech request: one POST of the text to the service, answered by raw speech
// (signed 16-bit little-endian PCM, mono, 24000 Hz, no header).
//
// Thread contract: synthesize_speech may run on any executor; the HTTP exchange itself runs on
// a thread of its own (net::async_send). No log line or error text carries the key.
#pragma once

#include "core/net/http/url_policy.hpp"
#include "core/util/result.hpp"
#include "core/util/secret_bytes.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::soniox {

inline constexpr std::string_view kTtsServiceUrl = "https://tts-rt.soniox.com/tts";

// Where the service lives and how it is reached. Production uses the defaults; tests point
// `url` at a loopback fake over plain HTTP (with the matching policy) and shorten the time-out.
struct TtsEndpoint {
  std::string url = std::string(kTtsServiceUrl);
  net::SchemePolicy scheme_policy = net::SchemePolicy::https_only;
  std::string ca_file;  // empty: the system trust store
  std::chrono::milliseconds timeout{60000};  // the whole request
  // Largest speech reply accepted (about 11 minutes of speech).
  std::uint64_t max_reply_bytes = 64u * 1024u * 1024u;
};

// Longest part of an error reply's text that is shown, in bytes (cut at a character boundary).
inline constexpr std::size_t kMaxErrorBodyBytes = 4096;

// The request body, compact, members in the service's order: model, language, voice,
// audio_format, sample_rate, text.
[[nodiscard]] std::string tts_request_json(std::string_view text, std::string_view language,
                                           std::string_view voice);

// The speech for `text`, or the error: the HTTP client's description when no complete reply
// came (connection, TLS, time-out), or "Soniox TTS error (<code> <phrase>): <body text>" for a
// status outside 200..299, the body decoded by its charset, capped and with the key masked.
boost::asio::awaitable<Result<std::vector<std::uint8_t>>> synthesize_speech(
    TtsEndpoint endpoint, SecretBytes key, std::string text, std::string language,
    std::string voice);

// `text` cut to at most `max_bytes` bytes without splitting a UTF-8 sequence.
[[nodiscard]] std::string_view cap_utf8(std::string_view text, std::size_t max_bytes);

}  // namespace quillon::soniox
