#include "core/provider/soniox/stt_client.hpp"

#include "core/provider/soniox/stt_response.hpp"
#include "core/provider/soniox/tts_client.hpp"
#include "core/util/json.hpp"
#include "core/util/log.hpp"
#include "core/util/unicode.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <chrono>
#include <exception>
#include <optional>
#include <variant>
#include <vector>

namespace quillon::soniox {

namespace asio = boost::asio;

namespace {

// The session sets no time limit of its own on connecting or sending: a stop or a failure of
// the connection ends it. The WebSocket client wants a bound, so it gets one far away.
constexpr std::chrono::milliseconds kNoLimit = std::chrono::hours(24 * 365);

// Nothing signals the stop flag, so the connect and the stop watch look at it this often.
constexpr std::chrono::milliseconds kStopPoll{50};
// After a stop the run gets this long to end by its own rules (the end of the audio sent, the
// service's next message read); then the connection is torn down, which ends every pending read
// and send at once, so a stalled connection cannot hold the run, and the page's "stt-stopped",
// past a stop.
constexpr std::chrono::milliseconds kStopGrace{500};

// What the session, its sender and the stop watch tell each other; all run on the session's
// strand.
struct SessionLink {
  explicit SessionLink(const asio::any_io_executor& ex)
      : wake(ex, asio::steady_timer::time_point::max()), watch(ex) {}
  asio::steady_timer wake;      // cancelled when the sender has ended
  asio::steady_timer watch;     // the stop watch's; cancelled when the session or sender ends
  bool sender_finished = false;
  bool sender_running = false;
  bool session_done = false;
  // Raised by the stop watch when a stopped run has outlived its grace: abandons a connect in
  // progress. `socket`, once connected, is what the watch tears down then.
  std::shared_ptr<std::atomic<bool>> give_up = std::make_shared<std::atomic<bool>>(false);
  std::weak_ptr<net::WebSocket> socket;
  // The session reads no more: the connection ended (Close frame, end or read error) or the
  // service reported an error, after which it drops the connection. The sender, which sends
  // nothing for empty chunks, takes an empty chunk then as a failed send; otherwise an idle
  // microphone would keep it (and the microphone) going, waiting for speech that cannot go out.
  bool connection_gone = false;
};

asio::awaitable<void> forward_audio(std::shared_ptr<net::WebSocket> socket, ChunkReceiver audio,
                                    std::shared_ptr<const std::atomic<bool>> stop,
                                    std::shared_ptr<const SessionLink> link) {
  while (true) {
    std::optional<AudioBytes> chunk = co_await audio.receive();
    if (!chunk) break;        // the pump has gone and everything queued was sent
    if (stop->load()) break;  // this chunk and the queued ones are dropped
    if (chunk->empty()) {
      // An empty Binary frame would end the stream on the service: never sent.
      if (link && link->connection_gone) break;
      continue;
    }
    std::string frame(chunk->begin(), chunk->end());
    const Status sent = co_await socket->send_binary(std::move(frame), kNoLimit);
    if (!sent) break;  // the failure itself is not reported; the session reads on
  }
  (void)co_await socket->send_text(std::string(), kNoLimit);
}

// Gives up the connect, or tears the connection down, once the stop flag has been raised for
// kStopGrace while the session or its sender still runs; ends as soon as both have ended.
asio::awaitable<void> watch_for_stop(std::shared_ptr<const std::atomic<bool>> stop,
                                     std::shared_ptr<SessionLink> link) {
  const auto running = [&link] { return !link->session_done || link->sender_running; };
  while (running() && !stop->load()) {
    link->watch.expires_after(kStopPoll);
    (void)co_await link->watch.async_wait(asio::as_tuple(asio::use_awaitable));
  }
  const auto deadline = asio::steady_timer::clock_type::now() + kStopGrace;
  while (running() && asio::steady_timer::clock_type::now() < deadline) {
    link->watch.expires_at(deadline);
    (void)co_await link->watch.async_wait(asio::as_tuple(asio::use_awaitable));
  }
  if (running()) {
    log::info("[STT] The run did not end after the stop; dropping the connection");
    link->give_up->store(true);
    if (auto socket = link->socket.lock()) socket->abort();
  }
}

}  // namespace

SecretBytes stt_config_json(std::string_view key, std::string_view language) {
  nlohmann::ordered_json config;
  config["api_key"] = std::string(key);
  config["model"] = "stt-rt-v5";
  config["audio_format"] = "pcm_s16le";
  config["sample_rate"] = std::uint32_t{16000};
  config["num_channels"] = std::uint32_t{1};
  config["language_hints"] = nlohmann::ordered_json::array({std::string(language)});
  config["enable_endpoint_detection"] = true;
  std::string text = json::write_compact(config);
  // The key's copy inside the JSON value is released unwiped by nlohmann; wipe it here first.
  auto& held = config["api_key"].get_ref<std::string&>();
  secure_wipe(held.data(), held.size());
  return SecretBytes(std::move(text));
}

asio::awaitable<void> send_stt_audio(std::shared_ptr<net::WebSocket> socket, ChunkReceiver audio,
                                     std::shared_ptr<const std::atomic<bool>> stop) {
  co_await forward_audio(std::move(socket), std::move(audio), std::move(stop), nullptr);
}

// GCC 12 at -O2 pairs this coroutine's frame deallocation with the wrong allocation function
// (a false -Wmismatched-new-delete on asio's frame allocator); the frame is allocated and freed
// by asio's own pair.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {

// The connected part of a session: configuration, sender, read loop.
asio::awaitable<Status> stream_session(std::shared_ptr<net::WebSocket> socket, SecretBytes key,
                                       std::string language, ChunkReceiver audio,
                                       std::shared_ptr<const std::atomic<bool>> stop,
                                       TranscriptSink on_transcript,
                                       std::shared_ptr<SessionLink> link) {
  SecretBytes config = stt_config_json(key.view(), language);
  key.wipe();
  if (Status sent = co_await socket->send_secret_text(std::move(config), kNoLimit); !sent) {
    co_return sent;
  }

  auto ex = co_await asio::this_coro::executor;
  link->sender_running = true;
  asio::co_spawn(ex, forward_audio(socket, std::move(audio), stop, link),
                 [link](const std::exception_ptr&) {
                   link->sender_finished = true;
                   link->sender_running = false;
                   link->wake.cancel();
                   link->watch.cancel();
                 });

  // Every final token's text so far, joined as sent; the transcript shown is this without the
  // white space at its two ends.
  std::string joined;
  while (true) {
    const net::WsReceived item = co_await socket->receive();
    using Kind = net::WsReceived::Kind;
    if (item.kind == Kind::Ended || item.kind == Kind::Error || item.kind == Kind::Close) {
      link->connection_gone = true;  // a read error is not reported
      break;
    }
    if (stop->load()) break;
    if (item.kind != net::WsReceived::Kind::Text) continue;
    std::optional<SttResponse> message = read_stt_response(item.data);
    if (!message) continue;
    if (message->error_code) {
      link->connection_gone = true;
      // Peer texts on their way to the page: capped like any error body.
      co_return fail("Soniox STT error: {} - {}", cap_utf8(*message->error_code, kMaxErrorBodyBytes),
                     cap_utf8(message->error_message.value_or(""), kMaxErrorBodyBytes));
    }
    if (message->tokens) {
      for (const std::string& piece : final_token_texts(*message->tokens)) joined += piece;
      const std::string transcript(unicode::trim(joined));
      if (!transcript.empty()) {
        log::info("[STT] Transcript: {}", transcript);
        if (on_transcript) on_transcript(transcript);
      }
    }
    if (message->finished) break;
  }

  while (!link->sender_finished) {
    (void)co_await link->wake.async_wait(asio::as_tuple(asio::use_awaitable));
  }
  co_return Status{};
}

}  // namespace

asio::awaitable<Status> run_stt_session(SttEndpoint endpoint, SecretBytes key,
                                        std::string language, ChunkReceiver audio,
                                        std::shared_ptr<const std::atomic<bool>> stop,
                                        TranscriptSink on_transcript) {
  auto url = net::parse_url(endpoint.url);
  if (!url) co_return fail("Request builder error: {}", url.error());

  auto ex = co_await asio::this_coro::executor;
  auto link = std::make_shared<SessionLink>(ex);
  asio::co_spawn(ex, watch_for_stop(stop, link), asio::detached);
  const auto session_ends = [&link] {
    link->session_done = true;
    link->watch.cancel();
  };

  net::WsConnectOptions options;
  options.url = std::move(url).value();
  options.trust = std::move(endpoint.trust);
  options.timeout = kNoLimit;
  options.stop = link->give_up;
  options.stop_poll = kStopPoll;
  auto connected = co_await net::WebSocket::connect(std::move(options));
  if (auto* failed = std::get_if<net::WsConnectError>(&connected)) {
    session_ends();
    // Given up after a stop: the run has simply ended.
    if (failed->kind == net::WsConnectError::Kind::Stopped) co_return Status{};
    co_return Error{std::move(failed->message)};
  }
  std::shared_ptr<net::WebSocket> socket =
      std::move(std::get<std::unique_ptr<net::WebSocket>>(connected));
  link->socket = socket;

  auto streaming = stream_session(std::move(socket), std::move(key), std::move(language),
                                  std::move(audio), stop, std::move(on_transcript), link);
  Status outcome = co_await std::move(streaming);
  session_ends();
  co_return outcome;
}

#pragma GCC diagnostic pop

}  // namespace quillon::soniox
