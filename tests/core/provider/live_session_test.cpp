/*
 * Runs one live session at a time over an in-memory transport, with no socket or server. A test
 * fills a Harness before the run: service messages are queued in the transport, audio in the
 * TestSource, and hooks on the transport's sends raise the stop flag, fail a send or queue a close
 * at a chosen point. Harness::run then plays the session to its end on a single io_context, and
 * the test compares the outcome, the recorded events and the messages sent. Streaming needs
 * ack_setup to be queued first; without it the session stays in its setup phase.
 */
#include "core/provider/google/live_session.hpp"

#include "core/provider/google/protocol.hpp"

#include "core/util/base64.hpp"
#include "core/util/log.hpp"
#include "tests/core/provider/memory_transport.hpp"
#include "tests/support/engine_events.hpp"
#include "tests/support/run_coro.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <deque>
#include <functional>
#include <utility>

namespace quillon::google {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using engine_event::AudioChunk;
using engine_event::Error;
using engine_event::ResponseCompleted;
using engine_event::SentenceSegment;
using engine_event::TextDelta;
using engine_event::TurnStarted;
using quillon::test::run_coro;

// The smallest message that ends the setup phase; it produces no event.
constexpr const char* kAck = R"({"setupComplete":{}})";

// A source that hands out queued chunks, then empty chunks after a short wait (like a
// microphone with nothing buffered), and the end once told to.
class TestSource final : public AudioSource {
 public:
  explicit TestSource(std::uint32_t rate = 16000) : rate_(rate) {}
  std::deque<Chunk> queue;
  bool ended = false;
  // Counts every call, including those that return an empty chunk or the end, so zero proves that
  // the session never asked for audio.
  std::size_t pulls = 0;

  asio::awaitable<Chunk> next_chunk() override {
    ++pulls;
    // The queue is served before the end is looked at, so a test can set `ended` up front and its
    // queued chunks still come out first.
    if (!queue.empty()) {
      Chunk next = std::move(queue.front());
      queue.pop_front();
      co_return next;
    }
    if (ended) co_return Chunk::end();
    // The pause suspends this coroutine and lets other work on the same io_context run. Returning
    // empty chunks without it could keep a session that polls the source spinning.
    asio::steady_timer pause(co_await asio::this_coro::executor, 1ms);
    co_await pause.async_wait(asio::use_awaitable);
    co_return Chunk::empty();
  }
  std::uint32_t sample_rate() const override { return rate_; }
  std::uint16_t channels() const override { return 1; }

 private:
  std::uint32_t rate_;
};

// The setup limit is short because one test waits it out. The silence limit is long enough not to
// end a test that is about something else.
LiveTimings fast_timings() {
  LiveTimings t;
  t.setup = 200ms;
  t.silence = 2s;
  t.tick = 5ms;
  t.send = 1s;
  return t;
}

struct Harness {
  // Declared first because the transport is built from its executor, and so destroyed last, after
  // everything that uses it.
  asio::io_context io;
  std::shared_ptr<MemoryTransport> transport = std::make_shared<MemoryTransport>(io.get_executor());
  TestSource source;
  EventRecorder recorder;
  LiveSessionSettings settings;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  LiveTimings timings = fast_timings();

  explicit Harness(std::uint32_t rate = 16000) : source(rate) {}

  // Queues the acknowledgement as the service's first message (read once the setup is sent).
  void ack_setup() { transport->push_text(kAck); }

  LiveOutcome run() {
    auto callback = recorder.callback();
    auto outcome = run_coro(io, [&]() -> asio::awaitable<LiveOutcome> {
      // The transport is shut only after the result is in hand, so this cannot turn the session's
      // own ending into a lost connection. The coroutine reads its captures from a temporary
      // lambda, which lives until run_coro returns because both belong to one expression.
      auto result = co_await run_live_session(transport, source, callback, settings, stop, timings);
      transport->shut();
      co_return result;
    }());
    return outcome;
  }

  // Realtime-input messages sent: decoded byte counts and rates.
  std::vector<std::pair<std::size_t, std::string>> audio_sent() const {
    std::vector<std::pair<std::size_t, std::string>> out;
    for (const auto& text : transport->sent) {
      auto json = nlohmann::json::parse(text);
      // Skips the setup and any agent text, which travel through the same transport.
      if (!json.contains("realtimeInput")) continue;
      const auto& audio = json["realtimeInput"]["audio"];
      // The size is that of the decoded audio, not of its base64 text, so tests can compare it
      // with the bytes they queued.
      out.emplace_back(base64::decode(audio["data"].get<std::string>())->size(),
                       audio["mimeType"].get<std::string>());
    }
    return out;
  }
};

// Gives the text of any error, not only of network ones, and "success" for an empty outcome.
std::string network_text(const LiveOutcome& outcome) {
  if (!outcome) return "success";
  return outcome->display();
}

TEST(LiveSession, SetupEndsThatAreErrors) {
  struct Case {
    const char* name;
    std::optional<net::WsReceived> reply;
    std::string expected;
  };
  // A missing reply means nothing is queued, so the 200 ms setup limit runs out. A close reason is
  // quoted and its inner quotes are escaped; a close without a code reads "no frame".
  const Case cases[] = {
      {"silence", std::nullopt, "Network error: [Quillon] Timeout waiting for setupComplete"},
      {"end", net::WsReceived{net::WsReceived::Kind::Ended, {}, {}, {}},
       "Network error: Closed during setup"},
      {"receive error", net::WsReceived{net::WsReceived::Kind::Error, "IO error: reset", {}, {}},
       "Network error: IO error: reset"},
      {"close with code", net::WsReceived{net::WsReceived::Kind::Close, {}, 1008, "bad \"key\""},
       "Network error: Closed during setup: code=1008 reason=\"bad \\\"key\\\"\""},
      {"empty close", net::WsReceived{net::WsReceived::Kind::Close, {}, std::nullopt, {}},
       "Network error: Closed during setup: no frame"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    if (c.reply) h.transport->push(*c.reply);
    EXPECT_EQ(network_text(h.run()), c.expected);
    // These failures reach the caller through the outcome alone, with no Error event, and the
    // source is left untouched because audio starts after the acknowledgement.
    EXPECT_TRUE(h.recorder.take().empty());
    EXPECT_EQ(h.source.pulls, 0u);
  }
}

TEST(LiveSession, ServiceErrorDuringSetupIsReportedThenReturned) {
  struct Case {
    const char* message;
    std::string event;
    std::string display;
  };
  // The event carries the service's bare message and the outcome puts its kind in front. An error
  // without a message gets a fallback text, and code 429 alone separates a conflict from a server
  // error.
  const Case cases[] = {
      {R"({"error":{"code":429,"message":"busy"}})", "busy", "API conflict / rate limited: busy"},
      {R"({"error":{"code":429}})", "unknown setup error",
       "API conflict / rate limited: unknown setup error"},
      {R"({"error":{"code":400,"message":"bad"}})", "bad", "Server error: bad"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    Harness h;
    // Text that is not JSON is skipped during the setup, so the message after it decides.
    h.transport->push_text("not json");
    h.transport->push_text(c.message);
    EXPECT_EQ(network_text(h.run()), c.display);
    EXPECT_EQ(h.recorder.take(), std::vector<EngineEvent>{Error{c.event}});
  }
}

TEST(LiveSession, AcknowledgementWinsOverAnErrorInTheSameMessage) {
  Harness h;
  // If the error were looked at first, this would end as a conflict with an Error event. Instead
  // the setup succeeds and the normal close that follows ends the session.
  h.transport->push_text(R"({"setupComplete":{},"error":{"code":429}})");
  h.transport->push(net::WsReceived{net::WsReceived::Kind::Close, {}, 1000, {}});
  EXPECT_EQ(network_text(h.run()), "success");
  EXPECT_TRUE(h.recorder.take().empty());
}

TEST(LiveSession, AudioGoesOutIn40MsPiecesAtTheSendingRate) {
  struct Case {
    std::uint32_t rate;
    std::size_t chunk;
    std::vector<std::size_t> pieces;
    std::string mime;
  };
  // A piece is 40 ms of 16-bit mono. At 16 kHz that is 16000 x 2 x 0.04 = 1280 bytes, so 3000
  // bytes leave as 1280, 1280 and 440. At 48 kHz it is 3840 bytes, so 4000 leave as 3840 and 160.
  const Case cases[] = {
      {16000, 3000, {1280, 1280, 440}, "audio/pcm;rate=16000"},
      {8000, 2560, {1280, 1280}, "audio/pcm;rate=16000"},
      {48000, 4000, {3840, 160}, "audio/pcm;rate=48000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    Harness h(c.rate);
    h.ack_setup();
    // An empty chunk means no audio yet: it must neither send a message nor end the session.
    h.source.queue.push_back(AudioSource::Chunk::empty());
    h.source.queue.push_back(AudioSource::Chunk::data(std::vector<std::uint8_t>(c.chunk, 7)));
    h.source.ended = true;
    EXPECT_EQ(network_text(h.run()), "success");  // the end of the source
    const auto audio = h.audio_sent();
    // An ASSERT, because the loop below indexes the expected pieces by the number sent.
    ASSERT_EQ(audio.size(), c.pieces.size());
    for (std::size_t i = 0; i < audio.size(); ++i) {
      EXPECT_EQ(audio[i].first, c.pieces[i]);
      EXPECT_EQ(audio[i].second, c.mime);
    }
  }
}

TEST(LiveSession, AgentTextFollowsTheAcknowledgementAndTheSourceIsNeverPulled) {
  Harness h;
  h.settings.agent_text = "Read this aloud";
  h.settings.translation_mode = false;
  h.ack_setup();
  h.source.queue.push_back(AudioSource::Chunk::data(std::vector<std::uint8_t>(64, 1)));
  asio::steady_timer later(h.io, 50ms);
  // The close comes 50 ms late on purpose, to give a session that wrongly pulled the source time
  // to do it.
  later.async_wait([&](auto) { h.transport->push(net::WsReceived{net::WsReceived::Kind::Close, {}, 1001, {}}); });
  EXPECT_EQ(network_text(h.run()), "success");
  ASSERT_EQ(h.transport->sent.size(), 2u);
  EXPECT_EQ(h.transport->sent[1], build_client_content("Read this aloud"));
  EXPECT_EQ(h.source.pulls, 0u);
}

TEST(LiveSession, ServerContentBecomesEventsInOrder) {
  // The second part has empty audio and blank text and must yield nothing. turnComplete and
  // generationComplete in the same message yield one ResponseCompleted between them.
  const std::string message =
      R"({"serverContent":{"outputTranscription":{"text":"Hello there."},"modelTurn":{"parts":[)"
      R"({"inlineData":{"data":"AAA=","mimeType":"x"},"text":"Hello one. "},)"
      R"({"inlineData":{"data":""},"text":"   "},)"
      R"({"inlineData":{"data":"BBB="},"text":"Two more"}]},"turnComplete":true,"generationComplete":true}})";
  struct Case {
    bool translation;
    std::vector<EngineEvent> expected;
  };
  // In translation mode the model's own text is ignored and only the transcription becomes text.
  // Otherwise both do, with a part's audio ahead of its text. A delta keeps its trailing space
  // while the segment is trimmed, and "Two more", which has no final punctuation, is still given
  // out as a segment before the response completes.
  const Case cases[] = {
      {true,
       {TextDelta{"Hello there."}, SentenceSegment{"Hello there."}, TurnStarted{},
        AudioChunk{"AAA="}, AudioChunk{"BBB="}, ResponseCompleted{}}},
      {false,
       {TextDelta{"Hello there."}, SentenceSegment{"Hello there."}, TurnStarted{},
        AudioChunk{"AAA="}, TextDelta{"Hello one. "}, SentenceSegment{"Hello one."}, TurnStarted{},
        AudioChunk{"BBB="}, TextDelta{"Two more"}, SentenceSegment{"Two more"}, TurnStarted{},
        ResponseCompleted{}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.translation);
    Harness h;
    h.settings.translation_mode = c.translation;
    h.ack_setup();
    // A message that repeats the acknowledgement is ignored as a whole: its turnComplete adds no
    // ResponseCompleted to the expected events.
    h.transport->push_text(R"({"setupComplete":{},"serverContent":{"turnComplete":true}})");
    h.transport->push_text(message);
    h.transport->push(net::WsReceived{net::WsReceived::Kind::Close, {}, 1000, {}});
    EXPECT_EQ(network_text(h.run()), "success");
    EXPECT_EQ(h.recorder.take(), c.expected);
  }
}

TEST(LiveSession, InterruptionFlushesTheBufferOfTheMode) {
  // Both buffers hold text; only the one of the mode is flushed, once.
  const char* fill =
      R"({"serverContent":{"outputTranscription":{"text":"heard"},"modelTurn":{"parts":[{"text":"said"}]}}})";
  // Sent twice: the first interruption empties the buffer, so the second finds nothing to flush
  // and adds no segment.
  const char* interrupt = R"({"serverContent":{"interrupted":true}})";
  for (bool translation : {true, false}) {
    SCOPED_TRACE(translation);
    Harness h;
    h.settings.translation_mode = translation;
    h.ack_setup();
    h.transport->push_text(fill);
    h.transport->push_text(interrupt);
    h.transport->push_text(interrupt);
    h.transport->push(net::WsReceived{net::WsReceived::Kind::Close, {}, 1000, {}});
    EXPECT_EQ(network_text(h.run()), "success");
    std::vector<EngineEvent> segments;
    for (auto& event : h.recorder.take()) {
      // The other events differ between the modes and do not matter here; only the segments show
      // what was flushed.
      if (std::holds_alternative<SentenceSegment>(event)) segments.push_back(event);
    }
    EXPECT_EQ(segments, std::vector<EngineEvent>{SentenceSegment{translation ? "heard" : "said"}});
  }
}

TEST(LiveSession, ServiceErrorWhileStreamingEndsWithoutHandlingItsContent) {
  Harness h;
  h.ack_setup();
  h.transport->push_text(
      R"({"error":{"status":"UNAVAILABLE","message":"later"},"serverContent":{"modelTurn":{"parts":[{"inlineData":{"data":"AAA="}}]}}})");
  log::Capture capture;
  // The status alone makes this a conflict, without a code 429. The audio in the same message
  // produces no event, because the error is handled first and ends the session.
  EXPECT_EQ(network_text(h.run()), "API conflict / rate limited: later");
  EXPECT_EQ(h.recorder.take(), std::vector<EngineEvent>{Error{"later"}});
  EXPECT_TRUE(capture.contains("Server error: later"));
}

TEST(LiveSession, HowStreamingEnds) {
  struct Case {
    const char* name;
    std::function<void(Harness&)> arrange;
    std::string expected;
  };
  // Codes 1000 and 1001 and a close without a code are normal ends; 1011 is reported with its
  // reason. After shut the queued acknowledgement is still read, as the expected text is the one
  // for streaming and not "Closed during setup".
  const Case cases[] = {
      {"normal close", [](Harness& h) { h.transport->push({net::WsReceived::Kind::Close, {}, 1000, {}}); },
       "success"},
      {"going away", [](Harness& h) { h.transport->push({net::WsReceived::Kind::Close, {}, 1001, {}}); },
       "success"},
      {"close without code", [](Harness& h) { h.transport->push({net::WsReceived::Kind::Close, {}, std::nullopt, {}}); },
       "success"},
      {"failure close",
       [](Harness& h) { h.transport->push({net::WsReceived::Kind::Close, {}, 1011, "internal"}); },
       "Network error: Connection closed: code=1011 reason=\"internal\""},
      {"dropped connection", [](Harness& h) { h.transport->shut(); },
       "Network error: Connection lost without a close frame"},
      {"receive error",
       [](Harness& h) { h.transport->push({net::WsReceived::Kind::Error, "IO error: reset", {}, {}}); },
       "Network error: IO error: reset"},
      {"failed send",
       [](Harness& h) {
         // The first send is the setup and has to pass, so that the failure hits the audio. The
         // lambda is mutable because it keeps the flag between calls.
         h.transport->on_send = [first = true](const std::string&) mutable -> Status {
           if (std::exchange(first, false)) return Status{};
           return fail("Send timed out after 30000 ms");
         };
         h.source.queue.push_back(AudioSource::Chunk::data(std::vector<std::uint8_t>(4000, 1)));
       },
       "Network error: Send timed out after 30000 ms"},
      {"end of audio", [](Harness& h) { h.source.ended = true; }, "success"},
      {"stop flag", [](Harness& h) { h.stop->store(true); }, "success"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.ack_setup();
    c.arrange(h);
    EXPECT_EQ(network_text(h.run()), c.expected);
  }
}

TEST(LiveSession, SilenceEndsTheSessionWithAWarning) {
  Harness h;
  // The source goes on returning empty chunks the whole time, so only the lack of service messages
  // can end this session. That end counts as success and is visible only in the log.
  h.timings.silence = 60ms;
  h.ack_setup();
  log::Capture capture;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(network_text(h.run()), "success");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 60ms);
  EXPECT_TRUE(capture.contains("No server message for 60s \u2014 closing session"));
}

TEST(LiveSession, StopRaisedMidChunkStillSendsTheWholeChunk) {
  Harness h;
  h.ack_setup();
  h.transport->on_send = [&h, count = 0](const std::string&) mutable {
    // Send 0 is the setup and send 1 the first audio piece, so the flag goes up while two pieces
    // of the first chunk are still to come.
    if (count == 1) h.stop->store(true);  // during the first audio piece
    ++count;
    return Status{};
  };
  h.source.queue.push_back(AudioSource::Chunk::data(std::vector<std::uint8_t>(3000, 1)));
  h.source.queue.push_back(AudioSource::Chunk::data(std::vector<std::uint8_t>(3000, 1)));
  EXPECT_EQ(network_text(h.run()), "success");
  // The 3000 bytes of the first chunk make 1280, 1280 and 440. Had the second chunk gone out as
  // well, 6000 bytes would have made five pieces.
  EXPECT_EQ(h.audio_sent().size(), 3u);
}

TEST(LiveSession, NothingIsLostWhenMessagesAndAudioAreReadyTogether) {
  Harness h;
  h.ack_setup();
  for (int i = 0; i < 3; ++i) {
    h.transport->push_text(R"({"serverContent":{"modelTurn":{"parts":[{"inlineData":{"data":"AAA="}}]}}})");
    // Each chunk is exactly one 40 ms piece, so three chunks make three messages.
    h.source.queue.push_back(AudioSource::Chunk::data(std::vector<std::uint8_t>(1280, 1)));
  }
  // A binary frame with JSON counts as a message; one that is not UTF-8 is ignored.
  h.transport->push({net::WsReceived::Kind::Binary,
                     R"({"serverContent":{"modelTurn":{"parts":[{"inlineData":{"data":"CCC="}}]}}})", {}, {}});
  h.transport->push({net::WsReceived::Kind::Binary, "\xFF\xFE", {}, {}});
  // Ends once every chunk went out and the service had its say.
  h.transport->on_send = [&h, pieces = 0](const std::string& text) mutable {
    // Only messages with audio are counted, since the setup passes through this hook too. The
    // close is queued behind the service messages pushed earlier, so those are read before it.
    if (text.find("realtimeInput") != std::string::npos && ++pieces == 3) {
      h.transport->push({net::WsReceived::Kind::Close, {}, 1000, {}});
    }
    return Status{};
  };
  EXPECT_EQ(network_text(h.run()), "success");
  EXPECT_EQ(h.recorder.take(),
            (std::vector<EngineEvent>{AudioChunk{"AAA="}, AudioChunk{"AAA="}, AudioChunk{"AAA="},
                                      AudioChunk{"CCC="}}));
  EXPECT_EQ(h.audio_sent().size(), 3u);
}

// The public service streams its transcription as fragments to be concatenated; a turn's end
// starts the next turn's transcription afresh, even when it repeats the last one.
TEST(LiveSession, FragmentStreamedTurnsGiveTheExactTypedText) {
  Harness h;
  h.ack_setup();
  const auto transcription = [](const std::string& text) {
    return nlohmann::json{{"serverContent", {{"outputTranscription", {{"text", text}}}}}}.dump();
  };
  // The fragments break inside a word, so they must be joined without adding spaces. The dot in
  // "1.000" neither ends a sentence nor is typed: the expected text has 1000.
  for (const char* fragment : {"Tô", "i có", " 1.000", " đồng.", " Và câu thứ", " ba."}) {
    h.transport->push_text(transcription(fragment));
  }
  h.transport->push_text(R"({"serverContent":{"turnComplete":true}})");
  // The second text repeats the first and extends it, so only its new tail may be typed.
  for (const char* text : {"Xin chào.", "Xin chào. Khỏe không?"}) {  // growing, in a new turn
    h.transport->push_text(transcription(text));
  }
  h.transport->push_text(R"({"serverContent":{"generationComplete":true}})");
  h.transport->push(net::WsReceived{net::WsReceived::Kind::Close, {}, 1000, {}});
  EXPECT_EQ(network_text(h.run()), "success");
  // Joining the deltas gives the text as it would be typed, so a repeated or lost fragment shows
  // up as a wrong string.
  std::string typed;
  std::vector<std::string> segments;
  for (const auto& event : h.recorder.take()) {
    if (const auto* delta = std::get_if<TextDelta>(&event)) typed += delta->text;
    if (const auto* segment = std::get_if<SentenceSegment>(&event)) segments.push_back(segment->text);
  }
  // Nothing is put between two turns, hence "ba.Xin" without a space.
  EXPECT_EQ(typed, "Tôi có 1000 đồng. Và câu thứ ba.Xin chào. Khỏe không?");
  EXPECT_EQ(segments, (std::vector<std::string>{"Tôi có 1000 đồng.", "Và câu thứ ba.", "Xin chào.",
                                                "Khỏe không?"}));
}

// A turn's transcription runs until turnComplete or an interruption: a growing text sent again
// between generationComplete and turnComplete is not typed twice, and the next turn starts
// afresh even with the very text the last one ended on.
TEST(LiveSession, GrowingTextsRunUntilTheTurnIsCompleteOrInterrupted) {
  Harness h;
  h.settings.translation_mode = true;
  h.ack_setup();
  const auto transcription = [](const std::string& text) {
    return nlohmann::json{{"serverContent", {{"outputTranscription", {{"text", text}}}}}}.dump();
  };
  const std::string generation_complete = R"({"serverContent":{"generationComplete":true}})";
  const std::string turn_complete = R"({"serverContent":{"turnComplete":true}})";
  const std::string whole = "Xin chào. Khỏe không?";
  // Three turns that each type the whole text once. In the first, the copy sent after
  // generationComplete adds nothing. The second starts with the text the first ended on and is
  // still typed, because turnComplete cleared the memory of it. The third does the same after an
  // interruption.
  for (const std::string& message :
       {transcription("Xin chào."), transcription(whole), generation_complete, transcription(whole),
        turn_complete,                                                        // a whole turn
        transcription(whole), std::string(R"({"serverContent":{"interrupted":true}})"),  // cut off
        transcription("Xin chào."), transcription(whole), generation_complete, turn_complete}) {
    h.transport->push_text(message);
  }
  h.transport->push(net::WsReceived{net::WsReceived::Kind::Close, {}, 1000, {}});
  EXPECT_EQ(network_text(h.run()), "success");
  std::string typed;
  std::vector<std::string> segments;
  std::size_t completed = 0;
  for (const auto& event : h.recorder.take()) {
    if (const auto* delta = std::get_if<TextDelta>(&event)) typed += delta->text;
    if (const auto* segment = std::get_if<SentenceSegment>(&event)) segments.push_back(segment->text);
    if (std::holds_alternative<ResponseCompleted>(event)) ++completed;
  }
  EXPECT_EQ(typed, whole + whole + whole);
  // Segments follow the way the text arrived: the growing turns give one per sentence, while the
  // interrupted turn got both sentences in one text and gives them as one segment.
  EXPECT_EQ(segments, (std::vector<std::string>{"Xin chào.", "Khỏe không?", whole, "Xin chào.",
                                                "Khỏe không?"}));
  // The first and third turns report two each, 2 x 2 = 4; the interrupted one reports none.
  EXPECT_EQ(completed, 4u);  // generationComplete and turnComplete each report one
}

TEST(LiveSession, SmallChunksLeaveAs40MsPieces) {
  Harness h;
  h.ack_setup();
  // 10 ms chunks (320 bytes at 16 kHz), as a microphone hands them out: 4.5 pieces' worth.
  for (int i = 0; i < 18; ++i) {
    // Four chunks fill one piece of 1280 bytes, so the session has to hold small chunks back until
    // enough have come together.
    h.source.queue.push_back(AudioSource::Chunk::data(std::vector<std::uint8_t>(320, 1)));
  }
  // The service closes a while later; the last half piece must have gone by then, on its own.
  asio::steady_timer later(h.io, 300ms);
  // The source is never marked as ended and goes on returning empty chunks, so neither its end nor
  // a stop can be what pushes the last piece out.
  later.async_wait([&](auto) { h.transport->push({net::WsReceived::Kind::Close, {}, 1000, {}}); });
  EXPECT_EQ(network_text(h.run()), "success");
  const auto audio = h.audio_sent();
  std::vector<std::size_t> sizes;
  for (const auto& [size, mime] : audio) sizes.push_back(size);
  // 18 x 320 = 5760 bytes, which is four pieces of 1280 and a rest of 640.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{1280, 1280, 1280, 1280, 640}));
}

TEST(LiveSession, HeldAudioGoesOutWhenTheSourceEndsOrTheSessionStops) {
  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stop" : "end of the source");
    Harness h;
    h.timings.tick = 1s;  // the held piece must not wait for a tick
    h.ack_setup();
    // 1600 bytes are one full piece and 320 bytes that are too few for a second, so those are held
    // until something releases them.
    h.source.queue.push_back(AudioSource::Chunk::data(std::vector<std::uint8_t>(1600, 1)));
    if (stop) {
      h.transport->on_send = [&h](const std::string& text) {
        // Raised during the first audio piece, when the 320 bytes are still unsent.
        if (text.find("realtimeInput") != std::string::npos) h.stop->store(true);
        return Status{};
      };
    } else {
      h.source.ended = true;
    }
    EXPECT_EQ(network_text(h.run()), "success");
    const auto audio = h.audio_sent();
    // Both endings must send the held rest rather than drop it, so two messages are expected
    // either way.
    ASSERT_EQ(audio.size(), 2u);
    EXPECT_EQ(audio[1].first, 320u);
  }
}

// The service reports its rate limit by closing the socket; before any content that is the
// same conflict as an error with code 429.
TEST(LiveSession, ARateLimitCloseBeforeAnyContentIsAConflict) {
  struct Case {
    const char* name;
    bool acknowledge;
    bool content_first;
    std::uint16_t code;
    std::string reason;
    std::string display;
    std::vector<EngineEvent> events;
  };
  const std::string exhausted = "RESOURCE_EXHAUSTED: quota exceeded";
  // A conflict takes three things together: code 1011 or 1013, a reason that names the exhausted
  // limit, and no content so far. Each of the other cases breaks one of them and becomes a network
  // error without an Error event. The acknowledgement does not count as content, but a single
  // audio part does.
  const Case cases[] = {
      {"1011 during setup", false, false, 1011, exhausted,
       "API conflict / rate limited: " + exhausted, {Error{exhausted}}},
      {"1013 during setup", false, false, 1013, exhausted,
       "API conflict / rate limited: " + exhausted, {Error{exhausted}}},
      {"1011 for another reason", false, false, 1011, "Internal error",
       "Network error: Closed during setup: code=1011 reason=\"Internal error\"", {}},
      {"1008 naming the limit", false, false, 1008, exhausted,
       "Network error: Closed during setup: code=1008 reason=\"" + exhausted + "\"", {}},
      {"after the acknowledgement", true, false, 1011, exhausted,
       "API conflict / rate limited: " + exhausted, {Error{exhausted}}},
      {"after content", true, true, 1011, exhausted,
       "Network error: Connection closed: code=1011 reason=\"" + exhausted + "\"",
       {AudioChunk{"AAA="}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    // Queued first, so that content_first and the close are met while streaming and not during the
    // setup.
    if (c.acknowledge) h.ack_setup();
    if (c.content_first) {
      h.transport->push_text(R"({"serverContent":{"modelTurn":{"parts":[{"inlineData":{"data":"AAA="}}]}}})");
    }
    h.transport->push({net::WsReceived::Kind::Close, {}, c.code, c.reason});
    EXPECT_EQ(network_text(h.run()), c.display);
    EXPECT_EQ(h.recorder.take(), c.events);
  }
}

// A stop is seen within about a tick (250 ms in production) wherever the session waits: for the
// acknowledgement, and on a send that never completes (a stalled connection, which is then torn
// down).
TEST(LiveSession, AStopIsSeenWithinATickWhileWaiting) {
  struct Case {
    const char* name;
    std::function<void(Harness&)> arrange;
  };
  const Case cases[] = {
      {"setup wait", [](Harness&) {}},
      {"stalled setup send", [](Harness& h) { h.transport->stall_sends = true; }},
      {"stalled audio send",
       [](Harness& h) {
         h.ack_setup();
         h.transport->on_send = [&h](const std::string&) {
           h.transport->stall_sends = true;  // every send after the setup stalls
           return Status{};
         };
         // One full piece, so that the session attempts a send right after the acknowledgement.
         h.source.queue.push_back(AudioSource::Chunk::data(std::vector<std::uint8_t>(1280, 1)));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    // With the short limits of the other tests, a session could end by a timeout of its own and
    // hide that the stop went unseen.
    h.timings = LiveTimings{};  // production waits: 30 s for the setup and for each send
    c.arrange(h);
    // The timer shares the session's io_context, so the flag can be raised only while the session
    // is suspended; a wait that blocked the thread would hold it back.
    asio::steady_timer raise(h.io, 100ms);
    raise.async_wait([&](auto) { h.stop->store(true); });
    const auto start = std::chrono::steady_clock::now();
    // A stop counts as success even when the setup was never sent or acknowledged.
    EXPECT_EQ(network_text(h.run()), "success");
    // Far above the tick, far below the 5 s and 30 s waits that a stop once had to sit out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  }
}

}  // namespace
}  // namespace quillon::google
