/*
 * Runs a live session against the service and retries when it is refused with a conflict.
 * `run_session` builds the keyed address, copies the configuration into session settings and hands
 * both to `connect_and_run`, which calls `run_attempt` up to `kMaxAttempts` times. Each attempt
 * opens its own socket, lends it to `run_live_session` through a transport and closes it before
 * returning the outcome. An empty outcome is a normal end, and only a conflict leads to another
 * attempt. The stop flag is shared by the connect, the session and the wait between attempts.
 */
#include "core/provider/google/google_provider.hpp"

#include "core/provider/google/live_session.hpp"
#include "core/util/log.hpp"
#include "core/util/secret_bytes.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>

namespace quillon::google {

namespace asio = boost::asio;

namespace {

// The open connection handed to the session.
class WebSocketTransport final : public LiveTransport {
 public:
  explicit WebSocketTransport(std::shared_ptr<net::WebSocket> socket)
      : socket_(std::move(socket)) {}

  asio::awaitable<net::WsReceived> receive() override {
    auto socket = socket_;  // the socket outlives a receive that is still pending at the end
    co_return co_await socket->receive();
  }
  asio::awaitable<Status> send_text(std::string text, std::chrono::milliseconds limit) override {
    auto socket = socket_;
    co_return co_await socket->send_text(std::move(text), limit);
  }
  // The session's `send` calls this when a stop finds a send still pending after its first tick;
  // the pending send then completes with an error, which ends that wait.
  void abort() noexcept override { socket_->abort(); }

 private:
  std::shared_ptr<net::WebSocket> socket_;
};

// Mostly references into the frame of `run_session`, which awaits the whole retry loop and so
// keeps them valid. Spawning the loop detached would leave them dangling.
struct AttemptInputs {
  const GoogleLiveClient& client;
  AudioSource& source;
  const EngineEventCallback& callback;
  const LiveSessionSettings& settings;
  std::shared_ptr<const std::atomic<bool>> stop;
  const LiveEndpoint& endpoint;
  const LiveTimings& timings;
};

// A null flag counts as never raised, so a caller without a stop may pass none.
bool raised(const std::shared_ptr<const std::atomic<bool>>& stop) { return stop && stop->load(); }

asio::awaitable<LiveOutcome> run_attempt(const AttemptInputs& in) {
  log::info("Connecting to Quillon Live API...");
  net::WsConnectOptions options;
  options.url = in.client.url();
  options.host_header = in.client.host_header();
  options.trust = in.endpoint.trust;
  options.timeout = in.timings.connect;
  options.stop_poll = in.timings.connect_poll;
  options.stop = in.stop;
  auto connected = co_await net::WebSocket::connect(std::move(options));

  if (auto* failure = std::get_if<net::WsConnectError>(&connected)) {
    switch (failure->kind) {
      // A request error is returned with its own text, without the log line and prefix that the
      // other failures get.
      case net::WsConnectError::Kind::Request:
        co_return EngineErrorKind::network(failure->message);
      case net::WsConnectError::Kind::Stopped:
        // The user stopped the session while it was connecting: an ordinary end.
        log::info("[Quillon] Connect abandoned: stop requested");
        // The empty outcome also keeps `connect_and_run` from trying again.
        co_return std::nullopt;
      default: {
        std::string text = fmt::format("[Quillon] WebSocket connect FAILED: {}", failure->message);
        log::error("{}", text);
        co_return EngineErrorKind::network(std::move(text));
      }
    }
  }

  // Shared ownership lets a receive still pending after the session hold the socket, while this
  // coroutine keeps its own reference for the close below.
  std::shared_ptr<net::WebSocket> socket = std::move(std::get<0>(connected));
  log::info("[Quillon] Connected! Status: {} {}", socket->status(), socket->reason());
  auto transport = std::make_shared<WebSocketTransport>(socket);
  LiveOutcome outcome = co_await run_live_session(transport, in.source, in.callback, in.settings,
                                                  in.stop, in.timings);
  // Whatever the session did, the connection is closed here: a Close frame without payload,
  // at most `close` long (a tick after a stop, which must not wait on a slow peer); failure and
  // expiry are ignored.
  const auto limit = raised(in.stop) ? std::min(in.timings.close, in.timings.tick) : in.timings.close;
  co_await socket->close(limit);
  co_return outcome;
}

asio::awaitable<LiveOutcome> connect_and_run(const AttemptInputs& in) {
  for (unsigned attempt = 1;; ++attempt) {
    LiveOutcome outcome = co_await run_attempt(in);
    if (!outcome || outcome->kind() != EngineErrorKind::Kind::Conflict) co_return outcome;
    // The last attempt's conflict is returned at once, with no notice and no wait: with three
    // attempts there are at most two waits.
    if (attempt >= kMaxAttempts || raised(in.stop)) co_return outcome;

    // The wait is `retry_base` times this, so the seconds named in the notice hold for a base of
    // one second.
    const unsigned wait_units = 1u << (attempt - 1);  // 1 after attempt 1, 2 after attempt 2
    const std::string notice = fmt::format("API conflict \u2014 retrying in {}s (attempt {}/{})",
                                           wait_units, attempt, kMaxAttempts);
    log::warn("{}", notice);
    in.callback(engine_event::Error{notice});
    // A stop raised during the wait ends it within a tick, with the conflict itself.
    const auto until = std::chrono::steady_clock::now() + in.timings.retry_base * wait_units;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (!raised(in.stop) && std::chrono::steady_clock::now() < until) {
      // Sleeps one tick at a time, cut short at `until`, because raising the flag does not wake
      // the timer.
      timer.expires_at(std::min(until, std::chrono::steady_clock::now() + in.timings.tick));
      (void)co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    if (raised(in.stop)) co_return outcome;
  }
}

}  // namespace

bool is_translation_mode(const ProviderConfig& config) {
  return !config.agent_text && config.system_prompt.size() <= kTranslationPromptLimit;
}

std::variant<GoogleLiveClient, EngineErrorKind> GoogleLiveClient::create(
    std::string_view key, const LiveEndpoint& endpoint) {
  std::string text = endpoint.base_url + "?key=" + net::encode_query_value(key);
  auto parsed = net::parse_url(text);
  // Wiped before the result is checked, so a failed parse clears the assembled text too.
  secure_wipe(text.data(), text.size());
  if (!parsed.ok()) return EngineErrorKind::network(parsed.error());
  return GoogleLiveClient(std::move(*parsed));
}

GoogleLiveClient::GoogleLiveClient(GoogleLiveClient&& other) noexcept
    : url_(std::move(other.url_)) {
  other.url_.query.clear();
}

GoogleLiveClient::~GoogleLiveClient() { secure_wipe(url_.query.data(), url_.query.size()); }

std::string GoogleLiveClient::host_header() const {
  // An address without a host falls back to the service's name. Host "localhost" with port 8443
  // gives "localhost:8443"; without a port it is the host alone.
  const std::string host = url_.host.empty() ? std::string(kLiveServiceHost) : url_.host;
  return url_.port ? host + ":" + std::to_string(*url_.port) : host;
}

GoogleProvider::GoogleProvider(std::string_view key, LiveEndpoint endpoint, LiveTimings timings)
    : key_(key), endpoint_(std::move(endpoint)), timings_(timings) {}

asio::awaitable<LiveOutcome> GoogleProvider::run_session(
    AudioSource& source, ProviderConfig config, EngineEventCallback callback,
    std::shared_ptr<const std::atomic<bool>> stop) {
  log::info("[Quillon] Starting provider");
  // Must be worked out before the moves below, since the size of a moved-from prompt is
  // unspecified.
  const bool translation_mode = is_translation_mode(config);
  auto client = GoogleLiveClient::create(key_, endpoint_);
  if (auto* error = std::get_if<EngineErrorKind>(&client)) co_return *error;

  LiveSessionSettings settings;
  settings.target_language = std::move(config.target_language);
  settings.system_prompt = std::move(config.system_prompt);
  settings.voice = std::move(config.voice);
  settings.agent_text = std::move(config.agent_text);
  settings.translation_mode = translation_mode;
  // Every attempt reuses the same client, settings and audio source, so a retry goes on pulling
  // from the source where the refused session left it.
  const AttemptInputs inputs{std::get<GoogleLiveClient>(client), source, callback, settings,
                             std::move(stop), endpoint_, timings_};
  co_return co_await connect_and_run(inputs);
}

}  // namespace quillon::google
