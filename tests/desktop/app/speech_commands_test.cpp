// start_stt, stop_stt and tts_play through the registered command bodies, with a scripted
// microphone, an in-memory key store and the loopback WebSocket and HTTP fakes.
#include "desktop/native/app/speech/speech_commands.hpp"

#include "core/audio/player/audio_player.hpp"
#include "core/util/log.hpp"
#include "desktop/native/account/bounded_secret_backend.hpp"
#include "desktop/native/account/secure_settings.hpp"
#include "desktop/native/app/commands/register_commands.hpp"
#include "desktop/native/app/dispatcher.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/fake_audio_device.hpp"
#include "tests/support/fake_http_server.hpp"
#include "tests/support/fake_ws_server.hpp"
#include "tests/support/memory_secret_backend.hpp"
#include "tests/support/recording_emitter.hpp"
#include "tests/support/scripted_audio_source.hpp"
#include "tests/support/scripted_secret_service.hpp"
#include "tests/support/test_pki.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <thread>

namespace quillon {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test::eventually;
using nlohmann::json;
using test::FakeConnection;
using test::RecordedFrame;
using soniox::AudioBytes;

// A microphone as the pump sees one: the scripted chunks, then an empty chunk after each 1 ms
// wait, as an idle device gives. It never ends on its own. `released` is raised when it goes.
class IdleMicrophone final : public AudioSource {
 public:
  // The flag comes from outside because the microphone itself is handed over to the run and
  // destroyed there; a test can still read the flag afterwards.
  IdleMicrophone(std::deque<AudioBytes> script, std::shared_ptr<std::atomic<bool>> released)
      : script_(std::move(script)), released_(std::move(released)) {}
  // Destruction is the event the tests wait for: it shows that the run has really let go of its
  // source, not just stopped reading from it.
  ~IdleMicrophone() override { released_->store(true); }

  // Scripted chunks come back without any wait, so a long script acts as a flood. Once it is used
  // up, each call costs about 1 ms, which keeps an idle pump from spinning.
  asio::awaitable<Chunk> next_chunk() override {
    if (!script_.empty()) {
      // The bytes are moved out before pop_front destroys the element that held them.
      Chunk next = Chunk::data(std::move(script_.front()));
      script_.pop_front();
      co_return next;
    }
    // The timer runs on the executor of whichever coroutine is calling, so the microphone needs no
    // io_context of its own. as_tuple returns the wait's error code as a value, so a cancelled
    // wait does not throw here.
    asio::steady_timer wait(co_await asio::this_coro::executor, 1ms);
    (void)co_await wait.async_wait(asio::as_tuple(asio::use_awaitable));
    co_return Chunk::empty();
  }
  // The rate and channel count turn up again in the start message the first test checks, as 16000
  // and 1.
  [[nodiscard]] std::uint32_t sample_rate() const override { return 16000; }
  [[nodiscard]] std::uint16_t channels() const override { return 1; }

 private:
  std::deque<AudioBytes> script_;
  std::shared_ptr<std::atomic<bool>> released_;
};

// What the microphone opener was asked for, and the microphones it made.
struct MicrophoneLog {
  // Held by the opener while it records a request and by all_released() while it walks the flags,
  // since a run and the test may be on different threads.
  std::mutex mutex;
  std::vector<std::optional<std::string>> names;
  // One flag for each microphone opened, in order. A flag is shared with its microphone and stays
  // in the list after the microphone is gone.
  std::vector<std::shared_ptr<std::atomic<bool>>> released;
  // The audio for the next microphone to be opened. The opener takes it and leaves this empty, so
  // a second start gets an idle microphone unless the test fills it again.
  std::deque<AudioBytes> script;
  std::optional<std::string> refuse;  // the audio error to answer instead

  // True for an empty list, so a test whose microphone was refused passes TearDown at once.
  // Otherwise it covers all microphones opened so far, including those of earlier runs in the same
  // test.
  bool all_released() {
    std::lock_guard lock(mutex);
    for (auto& r : released) {
      if (!r->load()) return false;
    }
    return true;
  }
};

// A key store whose reads wait at a locked keyring's unlock prompt until the person answers
// (answer()); everything else goes straight to `inner`.
class PromptedSecrets final : public SecretBackend {
 public:
  explicit PromptedSecrets(std::shared_ptr<SecretBackend> inner) : inner_(std::move(inner)) {}

  // Blocks the calling thread, which is the point: a caller on a pool thread would take that
  // thread away from other commands. The wait looks only at answered_ and not at `call`, so giving
  // up on a run does not end it.
  Result<SecretBytes> lookup(std::string_view service, std::string_view account,
                             const SecretCall& call) override {
    {
      std::unique_lock lock(mutex_);
      ++waiting_;
      // The predicate covers wake-ups without an answer and also an answer given before this read
      // began. waiting_ is changed under the same lock, so a test that sees it rise knows the read
      // has reached the prompt.
      answered_changed_.wait(lock, [&] { return answered_; });
      --waiting_;
    }
    // The lock is already released here, so reads that were waiting together do not queue behind
    // each other in the inner store.
    return inner_->lookup(service, account, call);
  }
  Status store(std::string_view service, std::string_view account, std::string_view value,
               const SecretCall& call) override {
    return inner_->store(service, account, value, call);
  }
  Status remove(std::string_view service, std::string_view account, const SecretCall& call) override {
    return inner_->remove(service, account, call);
  }

  int waiting() {
    std::lock_guard lock(mutex_);
    return waiting_;
  }
  // One answer frees all the waiting reads. It is not taken back, so later reads pass straight
  // through.
  void answer() {
    std::lock_guard lock(mutex_);
    answered_ = true;
    answered_changed_.notify_all();
  }

 private:
  std::shared_ptr<SecretBackend> inner_;
  std::mutex mutex_;
  std::condition_variable answered_changed_;
  int waiting_ = 0;
  bool answered_ = false;
};

// The async pool of the dispatcher: an io_context on two threads.
class Pool {
 public:
  // The threads start in the constructor's body, when io_ and its work guard already exist. Two
  // threads are few enough that two blocked commands would use up the pool, which the keyring
  // tests rely on.
  Pool() {
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  // The guard must go before the joins: while it exists, run() does not return and join() would
  // wait forever. Work already started on the pool still finishes first.
  ~Pool() {
    work_.reset();
    for (auto& t : threads_) t.join();
  }
  // Blocks the caller until the command's coroutine has ended, so it is meant for test threads and
  // not for the pool's own. The wait is also what keeps `done` alive for the completion handler
  // that refers to it. The command must already be registered.
  CommandOutcome invoke(const CommandRegistry& registry, std::string_view name, json args) {
    std::promise<CommandOutcome> done;
    asio::co_spawn(io_, registry.find(name)->run_async(std::move(args)),
                   [&done](const std::exception_ptr&, CommandOutcome outcome) {
                     done.set_value(std::move(outcome));
                   });
    return done.get_future().get();
  }

 private:
  asio::io_context io_;
  // Keeps run() from returning while no command is active. It is built from io_ and so has to be
  // declared after it.
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  std::vector<std::thread> threads_;
};

// Certificates are made once, on first use, and shared by all the tests. The client's trust and
// the servers' identity both come from here, which is what lets the TLS handshake succeed.
const test::TestPki& pki() {
  static const test::TestPki generated = test::TestPki::generate();
  return generated;
}

// Wires the speech commands to fakes on every side and offers start() and stop() to the tests.
// start_stt runs on the pool like any asynchronous command, while stop_stt runs directly on the
// test's thread. What a run does afterwards is visible only through recorded events, the server's
// frames and the microphone flags.
class SpeechCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two different keys are stored so that a test can tell which one was used: the services must
    // get "speech-key", and "account-key" must not turn up in the log.
    ASSERT_TRUE(set_secure_setting(*secrets_, kSpeechKeySetting, "speech-key").ok());
    ASSERT_TRUE(set_secure_setting(*secrets_, "apiKey", "account-key").ok());
  }
  void TearDown() override {
    // Every run must have let go of its microphone (the pump threads are never joined).
    EXPECT_TRUE(eventually([&] { return mics_->all_released(); }));
  }

  // `secrets`: the key store the speech commands use instead of secrets_.
  void register_with(const std::string& stt_url, std::shared_ptr<SecretBackend> secrets = nullptr) {
    // Registers the commands against the present registry_, state_ and events_. A test that wants
    // to swap one of these must do it before this call, as the commands would otherwise go on
    // using the old object.
    SpeechServices services;
    services.secrets = secrets ? std::move(secrets) : secrets_;
    services.stt.url = stt_url;
    // The fake servers present a certificate from the generated set, so the client has to be told
    // to trust that set's authority.
    services.stt.trust.ca_pem = pki().ca_pem;
    services.tts.url = tts_server_.url("/tts");
    services.tts.scheme_policy = net::SchemePolicy::https_or_loopback_http;
    // Short enough for the time-out case, long enough for a loaded machine (the slow reply: 3 s).
    services.tts.timeout = 1500ms;
    // The opener holds its own reference to the log, so a run that outlasts the test's interest in
    // it can still record safely into live memory.
    services.open_microphone = [mics = mics_](const std::optional<std::string>& name,
                                              InputLevel) -> std::variant<OpenedSource, EngineErrorKind> {
      std::lock_guard lock(mics->mutex);
      // The name is noted before the refusal is checked, so a refused microphone still shows which
      // device was asked for.
      mics->names.push_back(name);
      if (mics->refuse) return EngineErrorKind::audio(*mics->refuse);
      auto released = std::make_shared<std::atomic<bool>>(false);
      mics->released.push_back(released);
      // std::exchange takes the script and leaves an empty one, so two runs cannot deliver the
      // same audio.
      auto source = std::make_unique<IdleMicrophone>(std::exchange(mics->script, {}), released);
      return OpenedSource{std::move(source), std::make_shared<std::atomic<bool>>(false)};
    };
    ASSERT_TRUE(register_speech_commands(registry_, state_, events_, services).ok());
    ASSERT_TRUE(register_status_commands(registry_, state_).ok());
  }

  // The apiKey argument is sent as "ignored" to show that it has no effect: the service is
  // expected to receive the stored speech key. A null device is passed on as JSON null, the page's
  // way of choosing no particular microphone.
  CommandOutcome start(json device = nullptr, std::string language = "de") {
    return pool_.invoke(registry_, "start_stt",
                        {{"apiKey", "ignored"}, {"language", language}, {"deviceName", device}});
  }
  // The command's return does not mean that the run is over, so tests wait for "stt-stopped" after
  // it.
  void stop() { ASSERT_TRUE(registry_.find("stop_stt")->run_sync(json::object()).ok); }
  // Keeps the three event names that describe a run, in the order they were sent, so that whole
  // sequences can be compared and other events do not disturb them.
  std::vector<test::PageEvent> stt_events() const {
    std::vector<test::PageEvent> out;
    for (auto& e : events_->events()) {
      if (e.name == "stt-transcript" || e.name == "stt-stopped" || e.name == "engine-error") {
        out.push_back(e);
      }
    }
    return out;
  }

  std::shared_ptr<test::MemorySecretBackend> secrets_ = std::make_shared<test::MemorySecretBackend>();
  std::shared_ptr<MicrophoneLog> mics_ = std::make_shared<MicrophoneLog>();
  std::shared_ptr<test::RecordingEmitter> events_ = std::make_shared<test::RecordingEmitter>();
  TranslateState state_ = TranslateState::create(AppConfig{});
  test::FakeHttpServer tts_server_;
  CommandRegistry registry_;
  // Declared last so that it is destroyed first: its destructor joins the threads while the
  // registry, the events and the key store that running commands use are still there.
  Pool pool_;
};

test::FakeWsServerOptions tls() {
  test::FakeWsServerOptions options;
  options.tls = pki().server;
  return options;
}

// Follows one run from start to finish. The server holds back its transcript until both scripted
// chunks have arrived, and the test stops the run only after seeing that transcript, so the order
// of frames and events is fixed and can be compared exactly.
TEST_F(SpeechCommands, ARunStreamsTheMicrophoneUntilStopSttAndReportsTheTranscript) {
  test::FakeWsServer server(
      {[](FakeConnection& c) -> asio::awaitable<void> {
        co_await c.accept();
        std::size_t binaries = 0;
        while (binaries < 2) {
          auto frame = co_await c.receive();
          if (!frame) co_return;
          // Adds 1 for a binary frame and 0 for any other, so the start message, which is text,
          // does not count as audio.
          binaries += frame->kind == RecordedFrame::Kind::Binary;
        }
        // The two final tokens join to "Hello". " wo" is not final yet and must stay out of the
        // reported transcript.
        co_await c.send_text(R"({"tokens":[{"text":"Hel","is_final":true},)"
                             R"({"text":"lo","is_final":true},{"text":" wo","is_final":false}]})");
        co_await c.receive_texts(2);  // the end of the audio, after stop_stt
        // This final token arrives after the stop, and the expected events leave it out: text that
        // comes late is not reported.
        co_await c.send_text(R"({"tokens":[{"text":"late","is_final":true}]})");
        co_await c.drain();
      }},
      tls());
  register_with(server.url("/transcribe-websocket", "localhost"));
  // Has to be set before start(), because the opener takes the script when the microphone is
  // opened.
  mics_->script = {{1, 0, 2, 0}, {3, 0}};
  log::Capture capture;

  const CommandOutcome started = start();
  ASSERT_TRUE(started.ok) << started.json;
  EXPECT_EQ(started.json, R"("started")");
  ASSERT_TRUE(events_->wait_for("stt-transcript"));
  stop();
  ASSERT_TRUE(events_->wait_for("stt-stopped"));
  ASSERT_TRUE(eventually([&] { return mics_->all_released(); }));  // the pump has ended

  const std::vector<test::PageEvent> expected = {{"stt-transcript", R"("Hello")"},
                                                 {"stt-stopped", "null"}};
  EXPECT_EQ(stt_events(), expected);
  ASSERT_EQ(mics_->names.size(), 1u);
  EXPECT_EQ(mics_->names[0], std::nullopt);
  // A run that has ended leaves no stop flag behind, so a later stop has nothing stale to raise.
  EXPECT_EQ(state_.stt_stop_flag->get(), nullptr);

  ASSERT_TRUE(server.wait_finished(1, 5s));
  const auto frames = server.connections().at(0).frames;
  ASSERT_EQ(frames.size(), 4u);  // no empty Binary frame for the idle microphone, no Close
  EXPECT_EQ(frames[0].data,
            R"({"api_key":"speech-key","model":"stt-rt-v5","audio_format":"pcm_s16le",)"
            R"("sample_rate":16000,"num_channels":1,"language_hints":["de"],)"
            R"("enable_endpoint_detection":true})");
  // The explicit length is needed because the data contains zero bytes; built from the literal
  // alone, the string would end after its first byte.
  EXPECT_EQ(frames[1].data, std::string("\x01\x00\x02\x00", 4));
  EXPECT_EQ(frames[2].data, std::string("\x03\x00", 2));
  EXPECT_EQ(frames[3].kind, RecordedFrame::Kind::Text);
  // An empty text frame marks the end of the audio, and it must come after both chunks.
  EXPECT_EQ(frames[3].data, "");
  EXPECT_FALSE(capture.contains("speech-key"));
  EXPECT_FALSE(capture.contains("account-key"));
}

TEST_F(SpeechCommands, AServiceErrorIsReportedOnceBeforeTheStop) {
  struct Case {
    const char* message;
  };
  // The service's code may be a string or a number; both must give the same message, "401 - bad
  // key".
  const Case cases[] = {{R"({"error_code":"401","error_message":"bad key"})"},
                        {R"({"error_code":401,"error_message":"bad key"})"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    test::FakeWsServer server({[&c](FakeConnection& conn) -> asio::awaitable<void> {
                                co_await conn.accept();
                                co_await conn.receive_texts(1);
                                co_await conn.send_text(c.message);
                                co_await conn.drain();
                              }},
                              tls());
    CommandRegistry fresh;
    // Each pass gets a new registry and a new recorder before registering, so the events of the
    // pass before cannot satisfy this pass's waits or comparisons.
    registry_ = std::move(fresh);
    events_ = std::make_shared<test::RecordingEmitter>();
    register_with(server.url("/transcribe-websocket", "localhost"));
    log::Capture capture;
    ASSERT_TRUE(start().ok);
    ASSERT_TRUE(events_->wait_for("stt-stopped"));
    const std::vector<test::PageEvent> expected = {
        {"engine-error", R"("STT error: Soniox STT error: 401 - bad key")"},
        {"stt-stopped", "null"}};
    EXPECT_EQ(stt_events(), expected);
    EXPECT_TRUE(capture.contains("[STT] Error: Soniox STT error: 401 - bad key"));
    // The idle microphone is released without a stop: the failed run lets go of it.
    ASSERT_TRUE(eventually([&] { return mics_->all_released(); }));
    ASSERT_TRUE(server.wait_finished(1, 5s));
  }
}

TEST_F(SpeechCommands, AServerCloseEndsTheRunWithoutAnError) {
  test::FakeWsServer server({[](FakeConnection& c) -> asio::awaitable<void> {
                              co_await c.accept();
                              co_await c.receive_texts(1);
                              co_await c.close(1000, "done");
                            }},
                            tls());
  register_with(server.url("/transcribe-websocket", "localhost"));
  ASSERT_TRUE(start().ok);
  // The microphone stays idle: the run still ends without a stop.
  ASSERT_TRUE(events_->wait_for("stt-stopped"));
  EXPECT_EQ(stt_events(), (std::vector<test::PageEvent>{{"stt-stopped", "null"}}));
  // The pump goes once its next send finds the session gone.
  EXPECT_TRUE(eventually([&] { return mics_->all_released(); }));
}

TEST_F(SpeechCommands, AMissingKeyOrAnUnreachableServiceEndsTheRunWithAnError) {
  // Nothing is expected to listen on this port, so connecting fails. The command itself still
  // succeeds, because the connection is made after it has answered, and the failure arrives as an
  // event.
  register_with("wss://127.0.0.1:1/transcribe-websocket");
  ASSERT_TRUE(start().ok);
  ASSERT_TRUE(events_->wait_for("stt-stopped"));
  auto events = stt_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "engine-error");
  // The text after this prefix comes from the operating system and varies. rfind with position 0
  // tests only whether the payload starts with the prefix.
  EXPECT_EQ(events[0].payload.rfind(R"("STT error: IO error: )", 0), 0u) << events[0].payload;
  ASSERT_TRUE(eventually([&] { return mics_->all_released(); }));

  ASSERT_TRUE(delete_secure_setting(*secrets_, kSpeechKeySetting).ok());
  events_->set_hook(nullptr);
  ASSERT_TRUE(start().ok);
  // The first run's "stt-stopped" is still in the recorder, so the second end is recognised by the
  // count reaching 2. Its error is then the third event, at index 2.
  ASSERT_TRUE(eventually([&] { return events_->payloads_of("stt-stopped").size() == 2; }));
  events = stt_events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[2].name, "engine-error");
  EXPECT_EQ(events[2].payload, R"("STT error: Credential not found: no entry")");
}

TEST_F(SpeechCommands, AMicrophoneThatCannotOpenFailsTheCommandAndStartsNothing) {
  register_with("wss://127.0.0.1:1/unused");
  mics_->refuse = "Device 'USB' not found";
  // Stands in for the flag of a run that is still going. start_stt must raise it and put a new
  // flag in its place even though opening the microphone then fails.
  const StopFlag previous = std::make_shared<std::atomic<bool>>(false);
  state_.stt_stop_flag->set(previous);

  const CommandOutcome outcome = start("USB");
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.json, R"("Mic error: Audio hardware error: Device 'USB' not found")");
  EXPECT_TRUE(previous->load());  // the run before was told to stop
  const StopFlag current = state_.stt_stop_flag->get();
  ASSERT_NE(current, nullptr);
  EXPECT_NE(current, previous);
  // The new flag is left in place unraised after the failure; no run belongs to it, as the missing
  // events below show.
  EXPECT_FALSE(current->load());
  // Gives a run that was started by mistake time to report something before the check that nothing
  // was reported.
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(stt_events().empty());
}

TEST_F(SpeechCommands, TheDeviceNameChoosesTheMicrophone) {
  register_with("wss://127.0.0.1:1/unused");
  // Refusing the open keeps the test short: the requested name is recorded, but no run starts that
  // would have to be stopped.
  mics_->refuse = "none";
  // Null, the empty string and exactly "default" mean the system's choice. The match minds case
  // and spaces, so "Default" and " default" are passed on as device names.
  const std::pair<json, std::optional<std::string>> cases[] = {
      {nullptr, std::nullopt}, {"", std::nullopt}, {"default", std::nullopt},
      {"Default", "Default"},  {"USB Mic", "USB Mic"}, {" default", " default"}};
  for (const auto& [argument, opened] : cases) {
    mics_->names.clear();
    (void)start(argument);
    ASSERT_EQ(mics_->names.size(), 1u);
    EXPECT_EQ(mics_->names[0], opened) << argument;
  }
}

TEST_F(SpeechCommands, ASecondStartStopsTheFirstRunWhichStillReportsItsOwnEnd) {
  test::FakeWsServer server({[](FakeConnection& c) -> asio::awaitable<void> {
                              co_await c.accept();
                              co_await c.receive_texts(2);  // told to stop: the end of audio
                              co_await c.send_text(R"({"finished":true})");
                              co_await c.drain();
                            }},
                            tls());
  register_with(server.url("/transcribe-websocket", "localhost"));
  ASSERT_TRUE(start().ok);
  const StopFlag first = state_.stt_stop_flag->get();
  ASSERT_NE(first, nullptr);
  // Waits until the first run has reached the server, so that the second start interrupts a live
  // session and not one still connecting.
  ASSERT_TRUE(eventually([&] { return server.connections().size() == 1; }));

  ASSERT_TRUE(start("USB Mic").ok);
  // The old flag is raised and replaced by the second start itself, without any stop_stt in
  // between.
  EXPECT_TRUE(first->load());
  const StopFlag second = state_.stt_stop_flag->get();
  EXPECT_NE(second, first);
  EXPECT_FALSE(second->load());
  ASSERT_TRUE(events_->wait_for("stt-stopped"));  // the first run's end

  stop();
  // Checked without waiting: stop_stt raises the current flag before it returns.
  EXPECT_TRUE(second->load());
  ASSERT_TRUE(eventually([&] { return events_->payloads_of("stt-stopped").size() == 2; }));
  EXPECT_TRUE(events_->payloads_of("engine-error").empty());
  ASSERT_EQ(mics_->names.size(), 2u);
  EXPECT_EQ(mics_->names[1], "USB Mic");
}

// A TCP listener on 127.0.0.1 that accepts connections and then neither reads nor answers: a
// service that hangs in the middle of the handshake.
class SilentListener {
 public:
  // Port 0 lets the system pick a free port, which url() reads back. The first accept is queued
  // before the thread starts, as run() would return at once if it had nothing to do.
  SilentListener() : acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  // The listener always has another accept pending, so run() would not end by itself. stop() ends
  // it, and the join makes sure the thread is done before the sockets are destroyed.
  ~SilentListener() {
    io_.stop();
    thread_.join();
  }
  // The pending accept and the thread both hold this object's address, so it must not be copied.
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  [[nodiscard]] std::string url() const {
    return "wss://localhost:" + std::to_string(acceptor_.local_endpoint().port()) + "/transcribe-websocket";
  }
  // Read by the test while the listener's thread counts, which is why the counter is atomic.
  [[nodiscard]] std::size_t accepted() const { return accepted_.load(); }

 private:
  void accept() {
    acceptor_.async_accept([this](boost::system::error_code ec, asio::ip::tcp::socket socket) {
      if (ec) return;
      // The socket is kept because destroying it would close the connection, and the client would
      // then see an end instead of silence.
      held_.push_back(std::move(socket));
      ++accepted_;
      // Queues the next accept, so later runs can connect too. After an error the handler returns
      // before this and the loop ends.
      accept();
    });
  }

  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::vector<asio::ip::tcp::socket> held_;  // the io thread's
  std::atomic<std::size_t> accepted_{0};
  std::thread thread_;
};

// Whatever a stalled service does, stop_stt releases the microphone and ends the run with
// "stt-stopped" within 2 s, and a run started after it does the same.
TEST_F(SpeechCommands, AStalledServiceCannotKeepARunGoingAfterStopStt) {
  struct Case {
    const char* name;
    bool upgraded;  // the WebSocket upgrade is answered; else not even TLS is
    bool flood;     // the microphone delivers far more than the connection takes
  };
  const Case cases[] = {{"a handshake that never completes", false, false},
                        {"an accepted connection that reads and sends nothing", true, false},
                        {"the same while the microphone floods it", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SilentListener listener;
    test::FakeWsServer server({[](FakeConnection& conn) -> asio::awaitable<void> {
                                co_await conn.accept();
                                // Holds the connection open without reading for far longer than
                                // the 2 s limit, so the run cannot be ended by the server.
                                co_await conn.wait(60s);
                              }},
                              tls());
    CommandRegistry fresh;
    registry_ = std::move(fresh);
    events_ = std::make_shared<test::RecordingEmitter>();
    register_with(c.upgraded ? server.url("/transcribe-websocket", "localhost") : listener.url());
    // The second run shows that stopping a stalled run leaves nothing behind that holds up the
    // next one.
    for (int run = 0; run < 2; ++run) {
      // 400 chunks of 64 KiB are 25 MiB, meant to be far more than the socket buffers and the
      // channel can hold. The script is filled for each run because the opener empties it.
      if (c.flood) mics_->script = std::deque<AudioBytes>(400, AudioBytes(64 * 1024, 7));
      ASSERT_TRUE(start().ok);
      // Both counters keep the earlier run's connection, so run 0 waits for 1 and run 1 waits for
      // 2. Stopping only then makes sure the run is really stuck in the stage under test.
      ASSERT_TRUE(eventually([&] {
        return c.upgraded ? server.connections().size() == static_cast<std::size_t>(run + 1)
                          : listener.accepted() == static_cast<std::size_t>(run + 1);
      }));
      // Let the flood fill the connection, the channel and so block the pump.
      if (c.flood) std::this_thread::sleep_for(300ms);

      const auto stopping = std::chrono::steady_clock::now();
      stop();
      ASSERT_TRUE(eventually([&] { return mics_->all_released(); }));
      // Both times include the polling of eventually(), so they are upper bounds on how long the
      // run needed.
      const auto released = std::chrono::steady_clock::now() - stopping;
      ASSERT_TRUE(eventually([&] { return events_->payloads_of("stt-stopped").size() == static_cast<std::size_t>(run + 1); }));
      const auto stopped = std::chrono::steady_clock::now() - stopping;
      std::printf("[ measured ] %s: stop_stt to \"stt-stopped\" %.0f ms, microphone released by %.0f ms\n",
                  c.name, std::chrono::duration<double, std::milli>(stopped).count(),
                  std::chrono::duration<double, std::milli>(released).count());
      EXPECT_LT(stopped, 2s);
      EXPECT_LT(released, 2s);
    }
    EXPECT_TRUE(events_->payloads_of("engine-error").empty()) << "a stopped run is no error";
  }
}

// Speech keys that wait at a locked keyring's prompt hold no thread of the pool (more runs than
// it has threads all start), and stop_stt ends each run at once with "stt-stopped" while the
// prompt stays for the person; the key read after the stop goes nowhere.
TEST_F(SpeechCommands, KeyReadsWaitingAtAKeyringPromptHoldNoPoolThreadAndAStopEndsTheRun) {
  auto prompted = std::make_shared<PromptedSecrets>(secrets_);
  register_with("wss://127.0.0.1:9/never-reached", prompted);
  // Three runs on two pool threads: if a waiting key read held a thread, the third start could not
  // answer. Each pass also waits until its read has reached the prompt.
  for (int run = 0; run < 3; ++run) {
    const CommandOutcome started = start();
    ASSERT_TRUE(started.ok) << started.json;
    ASSERT_TRUE(eventually([&] { return prompted->waiting() == run + 1; }));
  }
  // Each start stopped the run before it.
  ASSERT_TRUE(eventually([&] { return events_->payloads_of("stt-stopped").size() == 2; }));

  const auto stopping = std::chrono::steady_clock::now();
  stop();
  ASSERT_TRUE(eventually([&] { return events_->payloads_of("stt-stopped").size() == 3; }));
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, 2s);
  EXPECT_EQ(prompted->waiting(), 3);  // nothing withdrew the prompt
  EXPECT_TRUE(events_->payloads_of("engine-error").empty()) << "a stopped run is no error";

  prompted->answer();
  // All three reads now return a key to runs that have already ended. The pause gives such a key
  // time to cause harm, and the unchanged counts show that no run reports twice or fails late.
  ASSERT_TRUE(eventually([&] { return prompted->waiting() == 0; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(events_->payloads_of("stt-stopped").size(), 3u);
  EXPECT_TRUE(events_->payloads_of("engine-error").empty());
}

// A run stopped while its key read is still looking in a locked keyring opens no prompt: nobody
// waits for the key any more.
TEST_F(SpeechCommands, ARunStoppedBeforeItsKeyringPromptOpensNone) {
  test::LockedScriptedKeyring locked(kSpeechKeySetting, "speech-key");
  auto& service = locked.service;
  auto& keyring = locked.store;
  // The delay stretches each keyring call, so that the stop below falls inside the read and not
  // after it.
  service->call_delay = 300ms;  // a busy keyring daemon
  register_with("wss://127.0.0.1:9/never-reached", keyring);

  ASSERT_TRUE(start().ok);
  ASSERT_TRUE(eventually([&] { return service->calls == 2; }));  // the read is looking
  stop();
  ASSERT_TRUE(events_->wait_for("stt-stopped"));
  // Twice the delay of one call, so a further step by the abandoned read would show in the
  // counters checked next.
  std::this_thread::sleep_for(600ms);  // the read has answered long since
  EXPECT_EQ(service->calls, 2);
  EXPECT_EQ(service->unlocks, 0);
  EXPECT_EQ(service->prompts_shown, 0);
  EXPECT_TRUE(events_->payloads_of("engine-error").empty()) << "a stopped run is no error";
}

// Checks the pump's back pressure. With nobody receiving, it must fill the channel's 64 slots and
// then wait; once the receiver reads, all 100 chunks must arrive complete and in order.
TEST(SttPump, AReceiverThatStopsReadingBlocksThePumpAtSixtyFourChunksWithoutDropping) {
  std::deque<AudioSource::Chunk> script;
  // Every seventh chunk is empty, starting with 0, which makes 15 of the 100. They must pass
  // through like the others, so they also use slots.
  for (std::uint8_t i = 0; i < 100; ++i) {
    script.push_back(i % 7 == 0 ? AudioSource::Chunk::empty() : AudioSource::Chunk::data({i, 0}));
  }
  auto [sender, receiver] = soniox::make_chunk_channel(soniox::kSttChannelSlots);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> pump_done{false};
  // The pump gets its own thread and io_context because it is expected to get stuck while the test
  // goes on looking. The source and the sender move into the lambda, so the test keeps no sender
  // of its own open.
  std::thread pump([&, source = std::make_unique<ScriptedAudioSource>(std::move(script)),
                    sender = std::move(sender)]() mutable {
    asio::io_context io;
    asio::co_spawn(io, pump_stt_audio(std::move(source), stop, sender), asio::detached);
    io.run();
    pump_done = true;
  });
  ASSERT_TRUE(eventually([&] { return receiver.queued() == 64; }));
  // The pause would show a pump that goes on past the limit; the count must still be 64
  // afterwards.
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(receiver.queued(), 64u);
  EXPECT_FALSE(pump_done.load());  // waiting for a slot

  std::vector<AudioBytes> got;
  asio::io_context io;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        while (auto chunk = co_await receiver.receive()) got.push_back(std::move(*chunk));
      },
      asio::detached);
  // Receiving has to come before the join. The pump is waiting for a free slot, so joining first
  // would leave both sides waiting for each other.
  io.run();
  pump.join();
  ASSERT_EQ(got.size(), 100u);
  for (std::uint8_t i = 0; i < 100; ++i) {
    // The first byte is the chunk's index, so a lost, repeated or swapped chunk shows up at its
    // own place. int{i} prints the index as a number and not as a character.
    EXPECT_EQ(got[i], i % 7 == 0 ? AudioBytes{} : AudioBytes({i, 0})) << int{i};
  }
}

// tts_play ------------------------------------------------------------------------------------

class TtsPlay : public SpeechCommands {
 protected:
  // The base stores the keys first. The state with a player must then replace the base's state
  // before register_with() runs, because the commands work on the state they are registered with.
  void SetUp() override {
    SpeechCommands::SetUp();
    auto created = AudioPlayer::create(test::make_fake_host(backend_));
    ASSERT_TRUE(created.ok()) << created.error();
    player_ = std::move(created).value();
    state_ = TranslateState::create(AppConfig{}, [this](float, float) { return player_; });
    register_with("wss://127.0.0.1:1/unused");
  }
  // The apiKey argument "x" must have no effect; the request is expected to carry the stored
  // speech key.
  CommandOutcome play(std::string text = "Hallo") {
    return pool_.invoke(registry_, "tts_play",
                        {{"text", text}, {"language", "de"}, {"voice", "Maya"}, {"apiKey", "x"}});
  }
  // No value means that nothing has been stored yet, while an empty vector means that an empty
  // reply was stored. The tests tell the two apart.
  std::optional<std::vector<std::uint8_t>> stored() const { return state_.last_tts_audio->get(); }

  std::shared_ptr<test::FakeAudioBackend> backend_ = std::make_shared<test::FakeAudioBackend>();
  std::shared_ptr<AudioPlayer> player_;
};

test::FakeResponse speech_reply(int status, std::string reason, std::string body) {
  test::FakeResponse r;
  r.status = status;
  r.reason = std::move(reason);
  r.body = std::move(body);
  r.content_type = "application/octet-stream";
  return r;
}

TEST_F(TtsPlay, StoresAndPlaysTheSpeech) {
  // 9600 bytes are 4800 samples of two bytes, which last 0.2 s at 24,000 a second.
  const std::string pcm(9600, '\x10');  // 200 ms at 24 kHz
  tts_server_.enqueue(speech_reply(200, "OK", pcm));
  const CommandOutcome outcome = play();
  ASSERT_TRUE(outcome.ok) << outcome.json;
  EXPECT_EQ(outcome.json, R"("ok")");
  const auto speech = stored();
  ASSERT_TRUE(speech.has_value());
  EXPECT_EQ(std::string(speech->begin(), speech->end()), pcm);
  EXPECT_GT(player_->buffered_ms(), 0u);
  ASSERT_EQ(tts_server_.request_count(), 1u);
  // The header shows that the key came from the key store, not from the command's arguments.
  EXPECT_EQ(tts_server_.requests()[0].header("Authorization"), "Bearer speech-key");
}

TEST_F(TtsPlay, AFailureKeepsThePreviousSpeech) {
  const std::vector<std::uint8_t> previous = {1, 2, 3, 4};
  state_.last_tts_audio->set(previous);
  test::FakeResponse slow = speech_reply(200, "OK", "late");
  // Twice the 1.5 s time-out set in register_with(), so the client gives up well before the reply
  // is sent.
  slow.delay = 3s;
  struct Case {
    std::optional<test::FakeResponse> reply;  // none: the key is missing
    std::string expected_prefix;
  };
  test::FakeResponse refused = speech_reply(401, "Unauthorized", "bad key");
  refused.content_type = "text/plain";
  // The missing key comes last because deleting it is not undone, and the other cases need it to
  // reach the server. For 599 the message uses a fixed text where 401 has its standard name, and
  // the reason "?" sent by the server does not appear.
  const Case cases[] = {
      {refused, "TTS failed: Soniox TTS error (401 Unauthorized): bad key"},
      {speech_reply(599, "?", ""), "TTS failed: Soniox TTS error (599 <unknown status code>): "},
      {slow, "TTS failed: Operation timed out"},
      {std::nullopt, "TTS failed: Credential not found: "},
  };
  for (const Case& c : cases) {
    if (c.reply) {
      tts_server_.enqueue(*c.reply);
    } else {
      ASSERT_TRUE(delete_secure_setting(*secrets_, kSpeechKeySetting).ok());
    }
    const CommandOutcome outcome = play();
    EXPECT_FALSE(outcome.ok);
    const std::string text = json::parse(outcome.json).get<std::string>();
    EXPECT_EQ(text.rfind(c.expected_prefix, 0), 0u) << text;
    // Checked after each failure: the earlier speech stays available for replay until a new one
    // has fully succeeded.
    EXPECT_EQ(stored(), previous);
  }
  EXPECT_EQ(player_->buffered_ms(), 0u);
}

TEST_F(TtsPlay, AnEmptyReplyOrNoPlayerStillStoresTheSpeech) {
  tts_server_.enqueue(speech_reply(200, "OK", ""));
  // Old speech is put in place first, so that the empty reply is seen to replace it and not just
  // to be skipped.
  state_.last_tts_audio->set(std::vector<std::uint8_t>{9, 9});
  ASSERT_TRUE(play("").ok);
  ASSERT_TRUE(stored().has_value());
  EXPECT_TRUE(stored()->empty());

  // The same command over a state without a player.
  state_ = TranslateState::create(AppConfig{});
  // The state has changed, so the commands are registered again in an empty registry; the old ones
  // still belong to the state with the player.
  CommandRegistry fresh;
  registry_ = std::move(fresh);
  register_with("wss://127.0.0.1:1/unused");
  tts_server_.enqueue(speech_reply(200, "OK", std::string("\x01\x02", 2)));
  ASSERT_TRUE(play().ok);
  EXPECT_EQ(stored(), (std::vector<std::uint8_t>{1, 2}));
}


// tts_play's key is read off the pool: two plays waiting at a locked keyring's prompt leave both
// of its threads free for the other asynchronous commands, and the person's answer still plays.
TEST_F(TtsPlay, KeyReadsWaitingAtAKeyringPromptLeaveThePoolFree) {
  // Two plays are as many as the pool has threads, so if their key reads ran on the pool, the
  // start_stt below could not answer before the prompt was dealt with.
  test::LockedScriptedKeyring locked(kSpeechKeySetting, "speech-key");
  auto& service = locked.service;
  auto& keyring = locked.store;
  CommandRegistry fresh;
  registry_ = std::move(fresh);
  register_with("wss://127.0.0.1:1/unused", keyring);
  const std::string pcm(4800, '\x10');
  tts_server_.enqueue(speech_reply(200, "OK", pcm));
  tts_server_.enqueue(speech_reply(200, "OK", pcm));

  // play() blocks its caller until the command has answered, so each play waits on a thread of its
  // own and leaves the test's thread free to answer the prompt.
  auto first = std::async(std::launch::async, [&] { return play("eins"); });
  auto second = std::async(std::launch::async, [&] { return play("zwei"); });
  // Both reads have reached the locked keyring, yet only one prompt is open: the second read waits
  // for the first one's prompt.
  ASSERT_TRUE(eventually([&] { return service->prompts_open == 1 && service->calls == 3; }));

  // Another asynchronous command on the same pool answers at once.
  mics_->refuse = "no microphone here";
  const auto asked = std::chrono::steady_clock::now();
  auto other = std::async(std::launch::async, [&] { return start(); });
  const bool answered = other.wait_for(1s) == std::future_status::ready;
  const auto took = std::chrono::steady_clock::now() - asked;
  EXPECT_TRUE(answered) << "the pool is held by the key reads";
  // get() would block if start_stt had not answered, so the outcome is read only when it is known
  // to be there.
  if (answered) {
    const CommandOutcome outcome = other.get();
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(json::parse(outcome.json), "Mic error: Audio hardware error: no microphone here");
    std::printf("[ measured ] start_stt answered in %.1f ms while two tts_play reads waited at the prompt\n",
                std::chrono::duration<double, std::milli>(took).count());
  }
  // The plays must still be waiting, and no request may have gone out, since there is no key to
  // send yet.
  EXPECT_EQ(first.wait_for(0s), std::future_status::timeout);
  EXPECT_EQ(tts_server_.request_count(), 0u);

  service->answer_prompt(true);
  // One answer serves both plays. The long limit only keeps a hanging play from blocking the test
  // in get().
  for (auto* played : {&first, &second}) {
    ASSERT_EQ(played->wait_for(20s), std::future_status::ready);
    const CommandOutcome outcome = played->get();
    EXPECT_TRUE(outcome.ok) << outcome.json;
  }
  EXPECT_EQ(service->prompts_shown, 1);
  EXPECT_EQ(tts_server_.request_count(), 2u);
}

// Closing while a prompt is open: the commands' pool shuts down at once, the waiting plays are
// cancelled and the prompt is left to the keyring.
TEST_F(TtsPlay, ShuttingDownWhileAKeyringPromptIsOpenDoesNotWaitForThePerson) {
  test::LockedScriptedKeyring locked(kSpeechKeySetting, "speech-key");
  auto& service = locked.service;
  auto& keyring = locked.store;
  CommandRegistry registry;
  // No microphone opener is given, as this test starts only tts_play.
  ASSERT_TRUE(register_speech_commands(registry, state_, events_,
                                       SpeechServices{keyring, nullptr, {}, {}})
                  .ok());
  // The replies arrive on the dispatcher's side, so they are collected under a lock. The lock and
  // the list are declared before the dispatcher and so outlive it.
  std::mutex mutex;
  std::vector<CommandOutcome> replies;
  const auto call = [&] {
    return CommandMessage{"tts_play",
                          {{"text", "Hallo"}, {"language", "de"}, {"voice", "Maya"}, {"apiKey", "x"}},
                          [&](CommandOutcome outcome) {
                            std::lock_guard lock(mutex);
                            replies.push_back(std::move(outcome));
                          }};
  };

  // Held by pointer so that the shutdown can be set off at a chosen moment with reset().
  auto dispatcher = std::make_unique<Dispatcher>(std::move(registry));
  for (int i = 0; i < 2; ++i) {
    CommandMessage message = call();
    ASSERT_TRUE(dispatcher->invoke_handler(message));
  }
  ASSERT_TRUE(eventually([&] { return service->prompts_open == 1 && service->calls == 3; }));
  const auto closing = std::chrono::steady_clock::now();
  // The shutdown runs on another thread, so that a hang shows as a missed limit of 2 s and does
  // not freeze the test.
  auto closed = std::async(std::launch::async, [&] { dispatcher.reset(); });  // as the window closes
  const bool in_time = closed.wait_for(2s) == std::future_status::ready;
  const auto took = std::chrono::steady_clock::now() - closing;
  EXPECT_TRUE(in_time) << "the shutdown waits for the person";
  if (!in_time) {
    service->release();  // the person answers after all, so that the test can end
    closed.wait();
  }
  std::printf("[ measured ] the commands shut down in %.1f ms with two plays waiting at the prompt\n",
              std::chrono::duration<double, std::milli>(took).count());
  EXPECT_EQ(service->prompts_open, 1);  // still there for the person; nothing withdrew it
  std::lock_guard lock(mutex);
  // A cancelled command still answers: each of the two plays must get its reply, so no caller is
  // left waiting for one.
  ASSERT_EQ(replies.size(), 2u);
  for (const CommandOutcome& reply : replies) EXPECT_EQ(reply.json, R"("Command tts_play was cancelled")");
  // Lets go of the reads that still wait at the open prompt once the checks are done.
  service->release();
}

}  // namespace
}  // namespace quillon
