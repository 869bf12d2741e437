/*
 * Runs an HTTP and a WebSocket server over one shared state. An HTTP request reaches `answer`,
 * which takes at most one queued fault and otherwise hands out the live key. A WebSocket
 * connection runs `serve`, which checks for that key, then turns audio pieces into resampled
 * speech and, once enough audio has come in, a scripted sentence. The free functions parse client
 * messages and build replies without touching that state. Server callbacks and outside callers
 * meet in the fault queues, the tally and the sentence counter, guarded by one mutex.
 */
#include "tools/standin/standin.hpp"

#include "core/util/base64.hpp"
#include "core/util/unicode.hpp"
#include "tests/support/fake_http_server.hpp"
#include "tests/support/fake_session_server.hpp"
#include "tests/support/fake_ws_server.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>

namespace quillon::standin {
namespace {

namespace asio = boost::asio;
using test::FakeConnection;
using test::RecordedFrame;

// `speech_message` names the same rate in its MIME type as text, so the two must change together.
constexpr std::uint32_t kOutputRate = 24000;

// What the service sends besides speech and text. Built outside the coroutines (GCC 12 cannot
// take a string literal into an awaited call's arguments).
const std::string kSetupComplete = R"({"setupComplete":{}})";
// Sent as a WebSocket close reason, which may hold at most 123 bytes; this one has 67.
const std::string kRateLimitReason = "RESOURCE_EXHAUSTED: Resource has been exhausted (e.g. check quota).";
const std::string kBadKey = R"({"error":{"code":403,"message":"API key not valid"}})";
const std::string kTruncated = R"({"serverContent": {"modelTurn": )";
// The length is spelled out because the first byte is zero: built from the pointer alone, the
// string would be empty.
const std::string kNoise("\x00\xff\x13\x37", 4);

// The sample rate named by "audio/pcm;rate=N"; 16000 when it names none.
std::uint32_t rate_of(const std::string& mime) {
  const auto at = mime.find("rate=");
  if (at == std::string::npos) return 16000;
  const long rate = std::strtol(mime.c_str() + at + 5, nullptr, 10);
  // The fallback also keeps the rate from being zero, which matters because `serve` divides by it:
  // "rate=0" gives 16000, "rate=48000" gives 48000.
  return rate >= 8000 && rate <= 192000 ? static_cast<std::uint32_t>(rate) : 16000;
}

std::string content(nlohmann::json server_content) {
  return nlohmann::json{{"serverContent", std::move(server_content)}}.dump();
}

std::string speech_message(const std::string& pcm24k) {
  nlohmann::json part = {{"inlineData", {{"mimeType", "audio/pcm;rate=24000"}, {"data", base64::encode(pcm24k)}}}};
  return content({{"modelTurn", {{"parts", nlohmann::json::array({std::move(part)})}}}});
}

std::string transcription_message(const std::string& text) {
  return content({{"outputTranscription", {{"text", text}}}});
}

std::string generation_complete_message() { return content({{"generationComplete", true}}); }
std::string turn_complete_message() { return content({{"turnComplete", true}}); }

struct Piece {
  std::string pcm;
  std::uint32_t rate = 16000;
};

// The audio of a client message when it is one ("realtimeInput" with Base64 PCM).
std::optional<Piece> audio_piece(const std::string& text) {
  // With exceptions off, bad JSON yields a discarded value that is not an object, so it leaves by
  // the next line like any message without audio.
  const auto message = nlohmann::json::parse(text, nullptr, false);
  if (!message.is_object() || !message.contains("realtimeInput")) return std::nullopt;
  const auto& input = message["realtimeInput"];
  if (!input.is_object() || !input.contains("audio") || !input["audio"].is_object()) return std::nullopt;
  const auto& audio = input["audio"];
  auto pcm = base64::decode(audio.value("data", std::string()));
  if (!pcm.ok()) return std::nullopt;
  return Piece{std::move(pcm).value(), rate_of(audio.value("mimeType", std::string()))};
}

}  // namespace

std::vector<std::string> transcription_fragments(const std::string& sentence, std::uint32_t seed) {
  std::vector<std::string> out;
  const std::size_t last_word = sentence.rfind(' ');
  const std::size_t body = last_word == std::string::npos ? sentence.size() : last_word;
  // A linear congruential generator in wrapping 32-bit arithmetic, so a seed gives the same cuts
  // on every run. Lengths come from the upper bits because the low ones repeat after a few steps.
  // Seed 0 starts at state 1; the first step gives 1015568748, whose upper half is 15496, and
  // 15496 % 4 = 0 makes the first fragment one character long.
  std::uint32_t state = seed * 2654435761u + 1u;
  std::size_t start = 0;
  std::size_t characters = 0;
  std::size_t wanted = 0;
  for (unicode::Scalar s : unicode::Scalars(std::string_view(sentence).substr(0, body))) {
    if (characters == 0) {
      state = state * 1664525u + 1013904223u;
      wanted = 1 + (state >> 16) % 4;
    }
    // Counts code points but cuts at byte offsets, so a two-byte "à" stays whole. A cut inside it
    // would make the JSON library throw when the fragment is serialized.
    if (++characters == wanted) {
      out.push_back(sentence.substr(start, s.offset + s.size - start));
      start = s.offset + s.size;
      characters = 0;
    }
  }
  if (start < body) out.push_back(sentence.substr(start, body - start));
  if (body < sentence.size()) out.push_back(sentence.substr(body));
  return out;
}

std::vector<std::string> growing_transcriptions(const std::string& sentence, std::uint32_t seed) {
  std::vector<std::string> out;
  for (std::size_t space = sentence.find(' '); space != std::string::npos;
       space = sentence.find(' ', space + 1)) {
    // Only a space that follows a word ends a text, so "a  b" gives "a" and "a  b", and a leading
    // space gives nothing.
    if (space > 0 && sentence[space - 1] != ' ') out.push_back(sentence.substr(0, space));
  }
  out.push_back(sentence);
  // The whole sentence was just added, so the size is at least 1. For "Và câu thứ ba." and seed 1
  // there are four texts; 1 % 4 picks "Và câu", and five are returned.
  const std::size_t repeated = seed % out.size();
  out.insert(out.begin() + static_cast<std::ptrdiff_t>(repeated), out[repeated]);
  return out;
}

std::vector<std::string> transcription_turn(const std::string& sentence, std::size_t number) {
  const auto seed = static_cast<std::uint32_t>(number);
  std::vector<std::string> out;
  const bool growing = growing_turn(number);
  for (const std::string& text : growing ? growing_transcriptions(sentence, seed)
                                         : transcription_fragments(sentence, seed)) {
    out.push_back(transcription_message(text));
  }
  out.push_back(generation_complete_message());
  if (growing) out.push_back(transcription_message(sentence));
  out.push_back(turn_complete_message());
  return out;
}

std::string Resampler24k::process(const std::string& pcm) {
  const std::size_t n = pcm.size() / 2;
  std::vector<std::int16_t> in;
  in.reserve(n + 1);
  if (last_) in.push_back(*last_);
  const std::size_t offset = in.size();
  for (std::size_t i = 0; i < n; ++i) {
    const auto lo = static_cast<std::uint8_t>(pcm[2 * i]);
    const auto hi = static_cast<std::uint8_t>(pcm[2 * i + 1]);
    in.push_back(static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8))));
  }
  std::string out;
  // Leaves position and last sample as they were, and keeps `in.back()` below from reading an
  // empty vector on a first call.
  if (n == 0) return out;
  const double step = static_cast<double>(from_rate_) / kOutputRate;
  while (true) {
    // `position_` may be as low as -1, which points at the carried sample; `offset` then shifts it
    // to a valid index. At 16 kHz the step is 2/3: a first piece of four samples gives outputs at
    // 0, 0.67, 1.33, 2 and 2.67, stops at 3.33 for want of a right neighbour, and leaves -0.67.
    // The next call therefore starts a third of the way from the carried sample to its first new
    // one.
    const double at = position_ + static_cast<double>(offset);
    const auto i = static_cast<std::size_t>(std::floor(at));
    if (i + 1 >= in.size()) break;
    const double f = at - static_cast<double>(i);
    const double v = in[i] * (1.0 - f) + in[i + 1] * f;
    const auto s = static_cast<std::int16_t>(std::lround(std::clamp(v, -32768.0, 32767.0)));
    const auto u = static_cast<std::uint16_t>(s);
    out.push_back(static_cast<char>(u & 0xff));
    out.push_back(static_cast<char>(u >> 8));
    position_ += step;
  }
  position_ -= static_cast<double>(n);
  last_ = in.back();
  return out;
}

class Standin::Impl {
 public:
  explicit Impl(StandinOptions options)
      : options_(std::move(options)), sessions_(options_.session_port) {
    // `serve` takes the sentence number modulo the size of this list, so it must not stay empty.
    if (options_.sentences.empty()) options_.sentences = {"Hello."};
    sessions_.set_handler([this](const test::RecordedRequest& r) { return answer(r); });
    test::FakeWsServerOptions ws;
    ws.tls = options_.live_tls;
    ws.port = options_.live_port;
    live_ = std::make_unique<test::FakeWsServer>(
        std::vector<test::FakeScript>{[this](FakeConnection& c) { return serve(c); }}, ws);
  }
  // The servers go first: their threads call into the members below.
  ~Impl() { live_.reset(); }

  std::uint16_t session_port() const { return sessions_.port(); }
  std::uint16_t live_port() const { return live_->port(); }

  void queue(SessionFault f) {
    std::lock_guard lock(mutex_);
    session_faults_.push_back(f);
  }
  void queue(LiveFault f) {
    std::lock_guard lock(mutex_);
    live_faults_.push_back(f);
  }
  // The session counter is left alone, so session ids don't repeat after a reset. Open connections
  // keep the fault they took and the audio time they have gathered.
  void reset() {
    std::lock_guard lock(mutex_);
    session_faults_.clear();
    live_faults_.clear();
    tally_ = {};
    next_sentence_ = 0;
  }
  // Audio time keeps adding up while this is off, so the first piece after switching back on may
  // bring a sentence at once.
  void set_sentences_enabled(bool enabled) {
    std::lock_guard lock(mutex_);
    sentences_enabled_ = enabled;
  }
  std::size_t session_requests() const { return sessions_.request_count(); }
  LiveTally tally() const {
    std::lock_guard lock(mutex_);
    return tally_;
  }

 private:
  test::FakeResponse answer(const test::RecordedRequest& request) {
    if (request.method != "POST" || request.path != "/v1/connect") {
      return test::FakeResponse::json(404, R"({"error":"not found"})");
    }
    std::optional<SessionFault> fault;
    std::size_t number = 0;
    {
      // Reached only for the right method and path, so a 404 uses up no fault. Faulty answers are
      // numbered too: after one 500, the next session is "standin-2".
      std::lock_guard lock(mutex_);
      if (!session_faults_.empty()) {
        fault = session_faults_.front();
        session_faults_.pop_front();
      }
      number = ++sessions_answered_;
    }
    if (fault == SessionFault::ServerError) {
      return test::FakeResponse::json(500, R"({"error":"internal error"})");
    }
    if (fault == SessionFault::Garbage) {
      auto r = test::FakeResponse::json(200, "<html>upstream hiccup</html>");
      r.content_type = "text/html";
      return r;
    }
    const auto auth = request.header("Authorization").value_or("");
    // "Bearer " is seven characters, so a longer header that starts with it carries some key.
    const bool known = options_.account_key.empty()
                           ? auth.size() > 7 && auth.rfind("Bearer ", 0) == 0
                           : auth == "Bearer " + options_.account_key;
    if (fault == SessionFault::Refused || !known) {
      return test::FakeResponse::json(401, R"({"error":"invalid api key"})");
    }
    auto reply = test::session_reply(options_.live_key, options_.scrambled);
    auto body = nlohmann::json::parse(reply.body);
    body["session_id"] = "standin-" + std::to_string(number);
    reply.body = body.dump();
    return reply;
  }

  // Runs before the key is checked, so a connection refused with 403 is counted and uses up a
  // fault as well.
  std::optional<LiveFault> next_live_fault() {
    std::lock_guard lock(mutex_);
    ++tally_.connections;
    if (live_faults_.empty()) return std::nullopt;
    const LiveFault f = live_faults_.front();
    live_faults_.pop_front();
    return f;
  }

  // Each lock sits in a block that closes before the next `co_await`; a mutex held across a
  // suspension would block other callers for as long as the client keeps quiet.
  asio::awaitable<void> serve(FakeConnection& c) {
    const std::optional<LiveFault> fault = next_live_fault();
    // Checked before `accept`, because an HTTP status can only be sent while the upgrade is still
    // unanswered.
    if (c.target().find("key=" + options_.live_key) == std::string::npos) {
      co_await c.refuse(403, kBadKey);
      co_return;
    }
    co_await c.accept();
    auto setup = co_await c.receive();
    if (!setup || setup->kind != RecordedFrame::Kind::Text) co_return;
    {
      std::lock_guard lock(mutex_);
      tally_.setups.push_back(setup->data);
    }
    if (fault == LiveFault::Conflict) {
      co_await c.close(1011, kRateLimitReason);
      co_return;
    }
    co_await c.send_text(kSetupComplete);

    std::optional<Resampler24k> resampler;
    std::size_t pieces = 0;
    double audio_ms = 0;
    while (true) {
      auto frame = co_await c.receive();
      if (!frame || frame->kind == RecordedFrame::Kind::Close) co_return;
      if (frame->kind != RecordedFrame::Kind::Text) continue;
      const std::optional<Piece> piece = audio_piece(frame->data);
      if (!piece) continue;
      const std::uint32_t rate = piece->rate;
      {
        std::lock_guard lock(mutex_);
        ++tally_.audio_pieces;
        tally_.audio_ms += 1000.0 * static_cast<double>(piece->pcm.size() / 2) / rate;
      }
      ++pieces;
      // Tested before the reply: with `drop_after` at 25, 24 pieces get speech and the 25th is
      // tallied but not answered.
      if (fault == LiveFault::Drop && pieces >= options_.drop_after) {
        c.drop();
        co_return;
      }
      if (fault == LiveFault::Silent) continue;
      if (fault == LiveFault::Malformed) {
        co_await c.send_text(kTruncated);
        co_await c.send_binary(kNoise);
      }
      // Created on the first piece because the rate is known only then, and kept so that its
      // position carries over from piece to piece.
      if (!resampler) resampler.emplace(rate);
      const std::string out = resampler->process(piece->pcm);
      co_await c.send_text(speech_message(out));
      audio_ms += 1000.0 * static_cast<double>(piece->pcm.size() / 2) / rate;
      std::string sentence;
      std::size_t number = 0;
      {
        std::lock_guard lock(mutex_);
        tally_.audio_bytes_out += out.size();
        if (sentences_enabled_ && fault != LiveFault::Drop &&
            audio_ms >= static_cast<double>(options_.sentence_every.count())) {
          // Any excess is dropped, not carried over: with 300 ms pieces and a 1000 ms interval,
          // sentences follow the 4th and 8th pieces.
          audio_ms = 0;
          number = next_sentence_++;
          // The number keeps growing while the index wraps, so in a script of three sentences the
          // first goes out as fragments for number 0 and as growing texts for number 3.
          sentence = options_.sentences[number % options_.sentences.size()];
          tally_.sentences_sent.push_back(sentence);
          if (growing_turn(number)) ++tally_.growing_turns;
        }
      }
      if (sentence.empty()) continue;
      for (const std::string& message : transcription_turn(sentence, number)) {
        co_await c.send_text(message);
      }
    }
  }

  // Declared first because `sessions_` is initialized from its port, and members are initialized
  // in declaration order.
  StandinOptions options_;
  mutable std::mutex mutex_;
  std::deque<SessionFault> session_faults_;
  std::deque<LiveFault> live_faults_;
  LiveTally tally_;
  std::size_t next_sentence_ = 0;
  std::size_t sessions_answered_ = 0;
  bool sentences_enabled_ = true;
  // Declared after the state that `answer` uses: members are destroyed in reverse order, so this
  // server goes before the mutex and the queues.
  test::FakeHttpServer sessions_;
  std::unique_ptr<test::FakeWsServer> live_;
};

// The Impl stays at one address for its whole life, which the server callbacks need because they
// capture `this`.
Standin::Standin(StandinOptions options) : impl_(std::make_shared<Impl>(std::move(options))) {}
Standin::~Standin() = default;
std::uint16_t Standin::session_port() const { return impl_->session_port(); }
std::uint16_t Standin::live_port() const { return impl_->live_port(); }
void Standin::queue_session_fault(SessionFault fault) { impl_->queue(fault); }
void Standin::queue_live_fault(LiveFault fault) { impl_->queue(fault); }
void Standin::reset() { impl_->reset(); }
void Standin::set_sentences_enabled(bool enabled) { impl_->set_sentences_enabled(enabled); }
std::size_t Standin::session_requests() const { return impl_->session_requests(); }
LiveTally Standin::live_tally() const { return impl_->tally(); }

}  // namespace quillon::standin
