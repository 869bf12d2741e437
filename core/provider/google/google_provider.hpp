// The live translation provider for Google's Gemini Live API: builds the service address from
// the live-service key, connects (TCP, verified TLS, upgrade), runs the live session on the
// connection, closes it, and reconnects up to three attempts in all when the service answers
// with a conflict or rate limit.
//
// Thread contract: everything runs on the engine thread's io_context; the stop flag is read
// from there and raised elsewhere. No log line, event or error text carries the key or the
// address (its query holds the key).
#pragma once

#include "core/net/url.hpp"
#include "core/net/websocket.hpp"
#include "core/provider/google/live_timings.hpp"
#include "core/provider/live_provider.hpp"

#include <boost/asio/awaitable.hpp>

#include <string>
#include <string_view>
#include <variant>

namespace quillon::google {

inline constexpr std::string_view kLiveServiceHost = "generativelanguage.googleapis.com";
inline constexpr std::string_view kLiveServicePath =
    "/ws/google.ai.generativelanguage.v1beta.GenerativeService.BidiGenerateContent";

// Where the service lives and whom to trust for it. Production uses the defaults; tests point
// `base_url` at a loopback fake and pass its CA.
struct LiveEndpoint {
  std::string base_url = std::string("wss://") + std::string(kLiveServiceHost) +
                         std::string(kLiveServicePath);
  net::TlsTrust trust;  // the system store by default
};

inline constexpr std::size_t kTranslationPromptLimit = 200;  // bytes
inline constexpr unsigned kMaxAttempts = 3;

// True for a plain translation session: no agent text and a system prompt of at most 200 bytes.
[[nodiscard]] bool is_translation_mode(const ProviderConfig& config);

// The parsed service address of one session, key included. Wipes its copy of the key when it
// goes.
class GoogleLiveClient {
 public:
  // The address: `endpoint.base_url`, "?key=" and the key percent-encoded as a query value.
  // Fails with Network and the parser's description, which never quotes the address.
  static std::variant<GoogleLiveClient, EngineErrorKind> create(std::string_view key,
                                                                const LiveEndpoint& endpoint);

  GoogleLiveClient(GoogleLiveClient&& other) noexcept;
  GoogleLiveClient& operator=(GoogleLiveClient&&) = delete;
  GoogleLiveClient(const GoogleLiveClient&) = delete;
  GoogleLiveClient& operator=(const GoogleLiveClient&) = delete;
  ~GoogleLiveClient();

  [[nodiscard]] const net::Url& url() const noexcept { return url_; }
  // The Host header: the host, then ":port" when the address names one.
  [[nodiscard]] std::string host_header() const;

 private:
  explicit GoogleLiveClient(net::Url url) : url_(std::move(url)) {}
  net::Url url_;
};

class GoogleProvider final : public LiveProvider {
 public:
  // `key` is lent: the caller keeps it alive for the provider's life and wipes it afterwards.
  explicit GoogleProvider(std::string_view key, LiveEndpoint endpoint = {},
                          LiveTimings timings = {});

  boost::asio::awaitable<LiveOutcome> run_session(
      AudioSource& source, ProviderConfig config, EngineEventCallback callback,
      std::shared_ptr<const std::atomic<bool>> stop) override;

 private:
  std::string_view key_;
  LiveEndpoint endpoint_;
  LiveTimings timings_;
};

}  // namespace quillon::google
