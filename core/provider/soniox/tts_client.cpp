/*
 * Builds a JSON request, posts it through a curl client made for that one call, and returns the
 * reply bytes or an error text. Text from a failed exchange or an error reply goes through masked
 * first. An error reply's body is then shortened by cap_utf8.
 */
#include "core/provider/soniox/tts_client.hpp"

#include "core/net/http/curl_http_client.hpp"
#include "core/net/http/status_phrase.hpp"
#include "core/util/json.hpp"

#include <fmt/format.h>

#include <memory>
#include <utility>

namespace quillon::soniox {

namespace {

std::string masked(std::string text, std::string_view key) {
  // An empty key matches at every position, so the loop below would insert masks without end.
  if (key.empty()) return text;
  // The search resumes after the mask just written, so even a key of "*" ends the loop.
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 3)) {
    text.replace(at, key.size(), "***");
  }
  return text;
}

}  // namespace

std::string tts_request_json(std::string_view text, std::string_view language,
                             std::string_view voice) {
  // ordered_json keeps the order of insertion; the plain json type would sort the members by name.
  nlohmann::ordered_json body;
  body["model"] = "tts-rt-v1";
  body["language"] = std::string(language);
  body["voice"] = std::string(voice);
  body["audio_format"] = "pcm_s16le";
  body["sample_rate"] = std::uint32_t{24000};
  body["text"] = std::string(text);
  return json::write_compact(body);
}

std::string_view cap_utf8(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // text[end] is the first byte left out. For "aé" (3 bytes) and a cap of 2 it is the second byte
  // of é, so end moves back to 1 and "a" remains.
  std::size_t end = max_bytes;
  // Back up over continuation bytes so the cut falls before a sequence's lead byte.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0U) == 0x80U) --end;
  return text.substr(0, end);
}

boost::asio::awaitable<Result<std::vector<std::uint8_t>>> synthesize_speech(
    TtsEndpoint endpoint, SecretBytes key, std::string text, std::string language,
    std::string voice) {
  net::HttpClientOptions options;
  options.timeout = endpoint.timeout;
  options.scheme_policy = endpoint.scheme_policy;
  options.ca_file = endpoint.ca_file;
  auto client = net::CurlHttpClient::create(std::move(options));
  if (!client) co_return std::move(client).take_error();

  net::HttpRequest request;
  request.method = "POST";
  request.url = endpoint.url;
  // A clone, because the request is moved away while the key is still needed to mask error texts.
  request.bearer = key.clone();
  request.headers = {{"Content-Type", "application/json"}};
  request.body = SecretBytes(tts_request_json(text, language, voice));
  request.max_body_bytes = endpoint.max_reply_bytes;

  std::shared_ptr<net::HttpClient> shared = std::move(client).value();
  auto sending = net::async_send(std::move(shared), std::move(request));
  Result<net::HttpResponse> reply = co_await std::move(sending);
  if (!reply) co_return Error{masked(reply.error(), key.view())};
  net::HttpResponse& response = reply.value();
  if (!response.success()) {
    // Masked before the cut: a key straddling the limit would lose its tail, no longer match, and
    // show in part.
    const std::string body = masked(response.text(), key.view());
    co_return fail("Soniox TTS error ({}): {}", net::http_status_text(response.status),
                   cap_utf8(body, kMaxErrorBodyBytes));
  }
  co_return std::vector<std::uint8_t>(response.body.begin(), response.body.end());
}

}  // namespace quillon::soniox
