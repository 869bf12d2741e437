#include "core/provider/google/live_session.hpp"

#include "core/provider/google/protocol.hpp"
#include "core/text/text_utils.hpp"
#include "core/util/base64.hpp"
#include "core/util/log.hpp"
#include "core/util/unicode.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <span>

namespace quillon::google {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

bool valid_utf8(std::string_view bytes) {
  for (unicode::Scalar scalar : unicode::Scalars(bytes)) {
    if (scalar.value == unicode::kReplacement &&
        bytes.substr(scalar.offset, scalar.size) != "\xEF\xBF\xBD") {
      return false;
    }
  }
  return true;
}

// The close reason quoted, with quotes, backslashes and control characters escaped.
std::string quote_reason(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string describe_close(const net::WsReceived& item) {
  if (!item.close_code) return "no frame";
  return fmt::format("code={} reason={}", *item.close_code, quote_reason(item.close_reason));
}

// The receive and the pull that run alongside the loop. Each is started when the loop wants an
// item and none is pending or waiting; its result is kept until the loop takes it, so nothing
// that arrives while the loop is busy elsewhere is lost. Completions wake the loop's wait.
struct Feeds {
  explicit Feeds(const asio::any_io_executor& ex) : wake(ex) {}

  asio::steady_timer wake;
  bool receiving = false;
  std::optional<net::WsReceived> item;
  bool pulling = false;
  std::optional<AudioSource::Chunk> chunk;
  asio::cancellation_signal pull_cancel;
};

void start_receive(const std::shared_ptr<Feeds>& feeds,
                   const std::shared_ptr<LiveTransport>& transport) {
  if (feeds->receiving || feeds->item) return;
  feeds->receiving = true;
  // The handler holds the transport so that a receive still pending when the session ends
  // finds it alive; the transport completes it when the connection goes.
  asio::co_spawn(feeds->wake.get_executor(), transport->receive(),
                 [feeds, transport](std::exception_ptr error, net::WsReceived item) {
                   feeds->receiving = false;
                   if (error) {
                     item = net::WsReceived{net::WsReceived::Kind::Error, "receive failed", {}, {}};
                   }
                   feeds->item = std::move(item);
                   feeds->wake.cancel();
                 });
}

// co_spawn hands results to a handler by value, which needs a default-constructible type.
asio::awaitable<std::optional<AudioSource::Chunk>> pull_once(AudioSource& source) {
  co_return co_await source.next_chunk();
}

void start_pull(const std::shared_ptr<Feeds>& feeds, AudioSource& source) {
  if (feeds->pulling || feeds->chunk) return;
  feeds->pulling = true;
  asio::co_spawn(feeds->wake.get_executor(), pull_once(source),
                 asio::bind_cancellation_slot(
                     feeds->pull_cancel.slot(),
                     [feeds](std::exception_ptr error, std::optional<AudioSource::Chunk> chunk) {
                       feeds->pulling = false;
                       // A pull that failed or was cancelled counts as the end of the audio.
                       feeds->chunk = (error || !chunk) ? AudioSource::Chunk::end() : std::move(*chunk);
                       feeds->wake.cancel();
                     }));
}

// Waits until a kept item or chunk exists or `until` has passed.
asio::awaitable<void> wait_for_feed(const std::shared_ptr<Feeds>& feeds, Clock::time_point until,
                                    bool want_chunk) {
  while (!feeds->item && !(want_chunk && feeds->chunk) && Clock::now() < until) {
    feeds->wake.expires_at(until);
    (void)co_await feeds->wake.async_wait(kTuple);
  }
}

class Session {
 public:
  Session(std::shared_ptr<LiveTransport> transport, AudioSource& source,
          const EngineEventCallback& callback, const LiveSessionSettings& settings,
          std::shared_ptr<const std::atomic<bool>> stop, const LiveTimings& timings,
          std::shared_ptr<Feeds> feeds)
      : transport_(std::move(transport)),
        source_(source),
        callback_(callback),
        settings_(settings),
        stop_(std::move(stop)),
        timings_(timings),
        feeds_(std::move(feeds)) {}

  asio::awaitable<LiveOutcome> run() {
    auto setup = co_await setup_phase();
    if (setup) co_return setup;
    co_return co_await stream_phase();
  }

 private:
  bool stopped() const { return stop_ && stop_->load(); }

  // Sends one message within the send limit. The stop flag is looked at every tick while the
  // send is pending: a stop that finds it still pending after its first tick tears the
  // connection down, so a stalled send holds a stop up by at most about a tick, while a send
  // made after the stop (the last held audio) still gets that tick to go out.
  asio::awaitable<Status> send(std::string text) {
    auto done = std::make_shared<std::optional<Status>>();
    auto feeds = feeds_;
    asio::co_spawn(feeds->wake.get_executor(),
                   transport_->send_text(std::move(text), timings_.send),
                   [done, feeds](std::exception_ptr error, Status sent) {
                     *done = error ? Status(fail("Send failed")) : std::move(sent);
                     feeds->wake.cancel();
                   });
    const auto grace = Clock::now() + timings_.tick;
    bool aborted = false;
    while (!*done) {
      feeds->wake.expires_after(timings_.tick);
      if (!aborted && stopped() && Clock::now() >= grace) {
        aborted = true;
        transport_->abort();
        continue;
      }
      (void)co_await feeds->wake.async_wait(kTuple);
    }
    co_return std::move(**done);
  }

  // The text of a close frame that refuses the session for the rate limit, as a service error
  // with code 429 would give it: reported as an Error event and returned as the conflict.
  LiveOutcome conflict_close(const net::WsReceived& item, bool acknowledged) {
    std::string text = acknowledged ? server_error_text(item.close_reason)
                                    : setup_error_text(item.close_reason);
    if (acknowledged) log::warn("Server error: {}", text);
    callback_(engine_event::Error{text});
    return EngineErrorKind::conflict(std::move(text));
  }

  asio::awaitable<LiveOutcome> setup_phase() {
    std::string setup = build_setup_message(settings_.target_language, settings_.system_prompt,
                                            settings_.translation_mode, settings_.voice);
    const Status sent = co_await send(std::move(setup));
    if (!sent.ok()) {
      if (stopped()) co_return std::nullopt;
      co_return EngineErrorKind::network(sent.error());
    }

    const auto deadline = Clock::now() + timings_.setup;
    bool acknowledged = false;
    while (!acknowledged && !stopped()) {
      if (Clock::now() > deadline) {
        co_return EngineErrorKind::network("[Quillon] Timeout waiting for setupComplete");
      }
      start_receive(feeds_, transport_);
      co_await wait_for_feed(feeds_, Clock::now() + timings_.tick, false);
      if (!feeds_->item) continue;
      net::WsReceived item = std::move(*feeds_->item);
      feeds_->item.reset();
      switch (item.kind) {
        case net::WsReceived::Kind::Ended:
          co_return EngineErrorKind::network("Closed during setup");
        case net::WsReceived::Kind::Error:
          co_return EngineErrorKind::network(item.data);
        case net::WsReceived::Kind::Close:
          if (is_conflict_close(item.close_code, item.close_reason)) {
            co_return conflict_close(item, false);
          }
          co_return EngineErrorKind::network("Closed during setup: " + describe_close(item));
        default:
          break;
      }
      auto text = message_text(item);
      if (!text) continue;
      auto message = read_server_message(*text);
      if (!message.ok()) continue;
      if (message->setup_complete) {
        acknowledged = true;  // an error in the same message does not count
      } else if (message->error) {
        std::string error_text = setup_error_text(message->error->message);
        callback_(engine_event::Error{error_text});
        co_return is_conflict_error(*message->error)
            ? EngineErrorKind::conflict(std::move(error_text))
            : EngineErrorKind::server(std::move(error_text));
      }
    }

    if (settings_.agent_text) {
      std::string agent = build_client_content(*settings_.agent_text);
      const Status agent_sent = co_await send(std::move(agent));
      if (!agent_sent.ok() && !stopped()) co_return EngineErrorKind::network(agent_sent.error());
    }
    co_return std::nullopt;
  }

  asio::awaitable<LiveOutcome> stream_phase() {
    rate_ = std::max<std::uint32_t>(source_.sample_rate(), 16000);
    // 40 ms of 16-bit mono at the sending rate (1280 bytes at 16 kHz).
    piece_bytes_ = static_cast<std::size_t>(rate_) * 80 / 1000;
    held_.reserve(piece_bytes_ * 2);
    last_message_at_ = Clock::now();
    const bool pull_audio = !settings_.agent_text.has_value();

    while (true) {
      if (stopped()) {
        (void)co_await send_held();  // what was captured before the stop still goes out
        co_return std::nullopt;
      }
      if (!held_.empty() && Clock::now() >= held_since_ + kPieceTime) {
        if (auto outcome = co_await send_held()) co_return std::move(*outcome);
      }
      const auto deadline = last_message_at_ + timings_.silence;
      auto wake_at = std::min(deadline, Clock::now() + timings_.tick);
      if (!held_.empty()) wake_at = std::min(wake_at, held_since_ + kPieceTime);
      start_receive(feeds_, transport_);
      if (pull_audio) start_pull(feeds_, source_);
      co_await wait_for_feed(feeds_, wake_at, pull_audio);

      if (Clock::now() >= deadline) {
        log::warn("No server message for 60s \u2014 closing session");
        co_return std::nullopt;
      }
      if (feeds_->item) {
        net::WsReceived item = std::move(*feeds_->item);
        feeds_->item.reset();
        auto outcome = on_server_item(item);
        if (outcome) co_return std::move(*outcome);
        continue;
      }
      if (pull_audio && feeds_->chunk) {
        AudioSource::Chunk chunk = std::move(*feeds_->chunk);
        feeds_->chunk.reset();
        auto outcome = co_await on_chunk(std::move(chunk));
        if (outcome) co_return std::move(*outcome);
        continue;
      }
      // The tick or the held piece's time: both are looked at on the next turn.
    }
  }

  // Empty: go on. Otherwise the session's end (which may itself be success).
  std::optional<LiveOutcome> on_server_item(const net::WsReceived& item) {
    last_message_at_ = Clock::now();
    switch (item.kind) {
      case net::WsReceived::Kind::Ended:
        return LiveOutcome(EngineErrorKind::network("Connection lost without a close frame"));
      case net::WsReceived::Kind::Error:
        return LiveOutcome(EngineErrorKind::network(item.data));
      case net::WsReceived::Kind::Close:
        // An orderly close ends the session normally; a refusal for the rate limit before any
        // content is a conflict; any other code is a failure.
        if (!item.close_code || *item.close_code == 1000 || *item.close_code == 1001) {
          return LiveOutcome(std::nullopt);
        }
        if (!content_seen_ && is_conflict_close(item.close_code, item.close_reason)) {
          return conflict_close(item, true);
        }
        return LiveOutcome(EngineErrorKind::network("Connection closed: " + describe_close(item)));
      default:
        break;
    }
    auto text = message_text(item);
    if (!text) return std::nullopt;
    if (stopped()) return LiveOutcome(std::nullopt);
    auto message = read_server_message(*text);
    if (!message.ok() || message->setup_complete) return std::nullopt;
    if (message->error) {
      std::string error_text = server_error_text(message->error->message);
      log::warn("Server error: {}", error_text);
      callback_(engine_event::Error{error_text});
      return LiveOutcome(is_conflict_error(*message->error)
                             ? EngineErrorKind::conflict(std::move(error_text))
                             : EngineErrorKind::server(std::move(error_text)));
    }
    if (message->server_content) {
      content_seen_ = true;
      on_content(*message->server_content);
    }
    return std::nullopt;
  }

  void on_content(const ServerContent& content) {
    const bool translation = settings_.translation_mode;
    if (content.output_transcription && !content.output_transcription->text.empty()) {
      push_transcription(content.output_transcription->text, transcription_,
                         running_transcription_, callback_);
    }
    if (content.model_turn) {
      for (const Part& part : content.model_turn->parts) {
        if (part.inline_data && part.inline_data->data && !part.inline_data->data->empty()) {
          callback_(engine_event::AudioChunk{*part.inline_data->data});
        }
        if (part.text && !translation && !unicode::trim(*part.text).empty()) {
          push_text_part(*part.text, model_text_, callback_);
        }
      }
    }
    SentenceState& sentence = translation ? transcription_ : model_text_;
    const bool turn_ends = content.turn_complete || content.generation_complete;
    if (content.interrupted) flush_sentence(sentence, callback_);
    if (turn_ends) {
      flush_sentence(sentence, callback_);
      callback_(engine_event::ResponseCompleted{});
    }
    // The next turn's transcription starts from nothing. The turn lasts until turnComplete: the
    // service may still send its transcription after generationComplete.
    if (content.interrupted || content.turn_complete) running_transcription_.clear();
  }

  // Captured audio leaves in pieces of 40 ms: the source's smaller chunks are gathered, and a
  // shorter piece goes only once 40 ms have passed since its first sample arrived (the loop
  // sees to that), when the source ends, or when the session stops.
  asio::awaitable<std::optional<LiveOutcome>> on_chunk(AudioSource::Chunk chunk) {
    if (chunk.is_end()) {
      if (auto outcome = co_await send_held()) co_return outcome;
      co_return LiveOutcome(std::nullopt);
    }
    if (chunk.is_empty()) co_return std::nullopt;  // a stop is seen at the top of the loop
    const std::vector<std::uint8_t>& pcm = chunk.pcm();
    if (held_.empty()) held_since_ = Clock::now();
    held_.insert(held_.end(), pcm.begin(), pcm.end());
    std::size_t offset = 0;
    while (held_.size() - offset >= piece_bytes_) {
      auto outcome = co_await send_piece(std::span(held_.data() + offset, piece_bytes_));
      offset += piece_bytes_;
      if (outcome) co_return outcome;
    }
    // The rest's first sample arrived with this chunk when a whole piece went out of it.
    if (offset > 0) held_since_ = Clock::now();
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(offset));
    co_return std::nullopt;
  }

  // Sends whatever is held as one (short) piece.
  asio::awaitable<std::optional<LiveOutcome>> send_held() {
    if (held_.empty()) co_return std::nullopt;
    auto outcome = co_await send_piece(std::span(held_.data(), held_.size()));
    held_.clear();
    co_return outcome;
  }

  asio::awaitable<std::optional<LiveOutcome>> send_piece(std::span<const std::uint8_t> pcm) {
    std::string message = build_realtime_input(base64::encode(pcm), rate_);
    const Status sent = co_await send(std::move(message));
    if (!sent.ok()) {
      if (stopped()) co_return LiveOutcome(std::nullopt);
      co_return LiveOutcome(EngineErrorKind::network(sent.error()));
    }
    co_return std::nullopt;
  }

  static constexpr std::chrono::milliseconds kPieceTime{40};

  std::shared_ptr<LiveTransport> transport_;
  AudioSource& source_;
  const EngineEventCallback& callback_;
  const LiveSessionSettings& settings_;
  std::shared_ptr<const std::atomic<bool>> stop_;
  const LiveTimings& timings_;
  std::shared_ptr<Feeds> feeds_;

  std::uint32_t rate_ = 16000;
  std::size_t piece_bytes_ = 1280;
  std::vector<std::uint8_t> held_;  // captured audio not yet sent, under one piece
  Clock::time_point held_since_;    // when the first held sample arrived
  Clock::time_point last_message_at_;
  bool content_seen_ = false;
  SentenceState transcription_;
  std::string running_transcription_;
  SentenceState model_text_;
};

}  // namespace

std::optional<std::string> message_text(const net::WsReceived& item) {
  if (item.kind == net::WsReceived::Kind::Text) return item.data;
  if (item.kind == net::WsReceived::Kind::Binary && valid_utf8(item.data)) return item.data;
  return std::nullopt;
}

asio::awaitable<LiveOutcome> run_live_session(std::shared_ptr<LiveTransport> transport,
                                              AudioSource& source,
                                              const EngineEventCallback& callback,
                                              const LiveSessionSettings& settings,
                                              std::shared_ptr<const std::atomic<bool>> stop,
                                              const LiveTimings& timings) {
  auto feeds = std::make_shared<Feeds>(co_await asio::this_coro::executor);
  Session session(transport, source, callback, settings, std::move(stop), timings, feeds);
  LiveOutcome outcome = co_await session.run();

  // The source is only lent: a pull still pending must end before this returns.
  if (feeds->pulling) {
    feeds->pull_cancel.emit(asio::cancellation_type::terminal);
    while (feeds->pulling) {
      feeds->wake.expires_after(std::chrono::seconds(1));
      (void)co_await feeds->wake.async_wait(kTuple);
    }
  }
  co_return outcome;
}

}  // namespace quillon::google
