// Capture against the real PulseAudio server of scripts/services: the sine source "qsine"
// (440 Hz) as the default microphone, tone players (sox | pacat) as applications. The
// application-audio capture runs again on the services' PipeWire (QUILLON_PIPEWIRE_SERVER).
#include "core/audio/capture/app_audio_source.hpp"
#include "core/audio/capture/app_lists.hpp"
#include "core/audio/capture/capture_commands.hpp"
#include "core/audio/capture/mic_source.hpp"
#include "core/audio/capture/process_table.hpp"
#include "core/audio/capture/sink_inputs.hpp"
#include "core/audio/capture/x11_window_list.hpp"
#include "core/audio/player/audio_player.hpp"
#include "core/util/log.hpp"
#include "tests/core/audio/capture/child_process.hpp"
#include "tests/core/audio/capture/pcm_test_util.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/pulse_server.hpp"
#include "tests/support/scoped_env.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <future>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace quillon {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

SharedLevel make_level() { return std::make_shared<std::atomic<float>>(0.0F); }

// Patient waits: a loaded machine may start players and monitors slowly.
AppAudioSource::Options patient() {
  AppAudioSource::Options options;
  options.no_data_wait = 10s;
  return options;
}

// Pulls from `source` until `samples` samples arrived, the end, or `limit` passed.
std::vector<std::int16_t> record(AudioSource& source, std::size_t samples, Clock::duration limit,
                                 bool* chunks_ok = nullptr, std::size_t max_chunk = SIZE_MAX) {
  std::vector<std::uint8_t> bytes;
  test::run_coro([&]() -> boost::asio::awaitable<void> {
    const auto deadline = Clock::now() + limit;
    while (bytes.size() < samples * 2 && Clock::now() < deadline) {
      auto chunk = co_await source.next_chunk();
      if (chunk.is_end()) break;
      if (chunks_ok != nullptr && (chunk.pcm().size() % 2 != 0 || chunk.pcm().size() > max_chunk)) {
        *chunks_ok = false;
      }
      bytes.insert(bytes.end(), chunk.pcm().begin(), chunk.pcm().end());
    }
  });
  return test::to_samples(bytes);
}

TEST(PulseMicrophone, DefaultSineSourceGivesOneSecondAt440Hz) {
  QUILLON_REQUIRE_PULSE_SERVER();
  auto level = make_level();
  auto source = RealMicrophoneSource::start_default(level);
  ASSERT_TRUE(source) << source.error();
  bool chunks_ok = true;
  const auto samples = record(**source, 17000, 10s, &chunks_ok, 320);
  ASSERT_GE(samples.size(), 17000U);
  EXPECT_TRUE(chunks_ok) << "chunks must be even and at most 320 bytes";
  const auto second = std::span(samples).subspan(1000, 16000);
  EXPECT_NEAR(test::zero_crossing_frequency(second, 16000.0), 440.0, 1.0);
  EXPECT_GT(level->load(), 0.0F);
  (*source)->stop_flag()->store(true);
  EXPECT_TRUE(record(**source, 1, 1s).empty());
}

TEST(PulseMicrophone, NamedDeviceIsMatchedExactlyAndMonitorsAreNotMicrophones) {
  QUILLON_REQUIRE_PULSE_SERVER();
  const auto devices = list_input_devices();
  ASSERT_FALSE(devices.empty());
  for (const MicDevice& d : devices) {
    EXPECT_EQ(d.id, d.name);
    EXPECT_EQ(d.name.find("Monitor"), std::string::npos) << d.name;
  }
  const std::string name = devices.front().name;
  auto opened = RealMicrophoneSource::start(name, make_level());
  EXPECT_TRUE(opened) << opened.error();

  std::string other_case = name;
  for (char& c : other_case) c = static_cast<char>(std::islower(c) ? std::toupper(c) : std::tolower(c));
  for (const std::string& wrong : {other_case, std::string("qnull.monitor"), std::string("Monitor of Null Output"),
                                   std::string("X")}) {
    auto missing = RealMicrophoneSource::start(wrong, make_level());
    ASSERT_FALSE(missing) << wrong;
    EXPECT_EQ(missing.error(), "Device '" + wrong + "' not found");
  }
  const auto reply = get_mic_devices();
  ASSERT_TRUE(reply.is_array());
  EXPECT_EQ(reply.size(), devices.size());
}

// The application-audio capture runs on both servers that play applications' sound on Linux
// desktops: the PulseAudio daemon and PipeWire through its PulseAudio server. The capture, the
// players and pactl all reach the server of the run through PULSE_SERVER.
enum class Server { pulseaudio, pipewire };

void PrintTo(Server server, std::ostream* os) { *os << (server == Server::pipewire ? "PipeWire" : "PulseAudio"); }

class PulseAppCapture : public ::testing::TestWithParam<Server> {
 protected:
  void SetUp() override {
    if (GetParam() == Server::pipewire) {
      const auto address = test::pipewire_server();
      if (!address) {
        if (test::running_in_ci()) {
          FAIL() << "no PipeWire server (CI=true needs one): QUILLON_PIPEWIRE_SERVER is not set by scripts/services";
        }
        GTEST_SKIP() << "no PipeWire server, test skipped (run it through scripts/services)";
      }
      server_.emplace("PULSE_SERVER", address->c_str());
    }
    QUILLON_REQUIRE_PULSE_SERVER();
  }

 private:
  std::optional<test::ScopedEnv> server_;
};

TEST_P(PulseAppCapture, HearsTheShellsTreeAndNotAnotherPlayer) {
  test::ChildShell shell(test::tone_command(440));
  test::ChildShell other(test::tone_command(880));
  ASSERT_TRUE(shell.started() && other.started());
  std::this_thread::sleep_for(500ms);  // let both streams start playing

  auto source = AppAudioSource::create(16000, 1, shell.pid(), true, make_level(), patient());
  ASSERT_TRUE(source) << source.error();
  // A monitor opened on a running stream may stay silent for up to ~1.7 s: record 3 s, judge
  // the last second.
  const auto samples = record(**source, 48000, 40s);
  (*source)->stop_flag()->store(true);
  ASSERT_GE(samples.size(), 48000U);
  const auto last = std::span(samples).subspan(samples.size() - 16000);
  const double at440 = test::tone_magnitude(last, 440.0, 16000.0);
  const double at880 = test::tone_magnitude(last, 880.0, 16000.0);
  // A loaded machine may starve the players (gaps of silence), so the bar is the ratio: mixing
  // both players in would bring the two tones level.
  EXPECT_GT(at440, 0.01) << "the shell's tone is missing";
  EXPECT_LT(at880, at440 / 8.0) << "another process's sound leaked in";
}

TEST_P(PulseAppCapture, PicksUpAStreamThatStartsLater) {
  test::ChildShell shell("sleep 1; " + test::tone_command(440));
  ASSERT_TRUE(shell.started());
  auto source = AppAudioSource::create(16000, 1, shell.pid(), true, make_level(), patient());
  ASSERT_TRUE(source) << source.error();
  const auto samples = record(**source, 16000, 40s);
  (*source)->stop_flag()->store(true);
  ASSERT_GE(samples.size(), 16000U);
  EXPECT_GT(test::tone_magnitude(std::span(samples).subspan(samples.size() - 8000), 440.0, 16000.0), 0.01);
}

TEST_P(PulseAppCapture, SilentTreeEndsAfterThreeEmptyWaitsAndStopEndsTheThreadQuickly) {
  log::Capture logs;
  test::ChildShell quiet("sleep 30");
  std::promise<void> ended;
  AppAudioSource::Options options;
  options.no_data_wait = 100ms;
  options.on_capture_end = [&ended] { ended.set_value(); };
  auto source = AppAudioSource::create(16000, 1, quiet.pid(), true, make_level(), std::move(options));
  ASSERT_TRUE(source) << source.error();
  const auto samples = record(**source, 1, 10s);
  EXPECT_TRUE(samples.empty());
  EXPECT_TRUE(logs.contains("AppAudioSource: no data for ~9 s, capture likely dead"))
      << logs.joined();
  EXPECT_FALSE(logs.contains("AppAudioSource capture failed")) << "playing nothing is no error";

  // Measure from a capture that is connected and idling (a loaded machine may take a while).
  for (int i = 0; i < 200 && !logs.contains("AppAudioSource: watching pid="); ++i) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(logs.contains("AppAudioSource: watching pid=")) << logs.joined();
  const auto raised = Clock::now();
  (*source)->stop_flag()->store(true);
  auto done = ended.get_future();
  ASSERT_EQ(done.wait_for(1200ms), std::future_status::ready);
  EXPECT_LT(Clock::now() - raised, 1200ms);
}

// What a source delivered, with the moment each chunk arrived.
struct TimedRecording {
  std::vector<std::int16_t> samples;
  struct Mark {
    Clock::time_point at;
    std::size_t total;  // samples received up to and including this chunk
  };
  std::vector<Mark> marks;
  bool ended = false;

  // The first sample that arrived at or after `t`.
  [[nodiscard]] std::size_t sample_at(Clock::time_point t) const {
    for (const Mark& m : marks) {
      if (m.at >= t) return m.total;
    }
    return samples.size();
  }
  // The longest wait between two chunks that arrived after `from`.
  [[nodiscard]] Clock::duration longest_gap_after(Clock::time_point from) const {
    Clock::duration longest{};
    for (std::size_t i = 1; i < marks.size(); ++i) {
      if (marks[i].at > from) longest = std::max(longest, marks[i].at - std::max(marks[i - 1].at, from));
    }
    return longest;
  }
};

// Pulls from `source` until `done` holds, the stream ends, or `limit` passed.
template <class Done>
void record_timed(AudioSource& source, TimedRecording& out, Clock::duration limit, Done done) {
  test::run_coro([&]() -> boost::asio::awaitable<void> {
    const auto deadline = Clock::now() + limit;
    while (!done(out) && Clock::now() < deadline) {
      auto chunk = co_await source.next_chunk();
      if (chunk.is_end()) {
        out.ended = true;
        break;
      }
      const auto samples = test::to_samples(chunk.pcm());
      out.samples.insert(out.samples.end(), samples.begin(), samples.end());
      out.marks.push_back({Clock::now(), out.samples.size()});
    }
  });
}

// The sink-inputs that the processes of `root`'s tree play now.
std::vector<std::uint32_t> tree_streams(std::uint32_t root) {
  std::vector<std::uint32_t> found;
  auto connection = pulse::PulseConnection::connect("quillon-tests");
  if (!connection) return found;
  auto inputs = pulse::list_sink_inputs(**connection);
  if (!inputs) return found;
  for (const pulse::SinkInput& input : *inputs) {
    if (input.owner_pid && in_process_tree(*input.owner_pid, root)) found.push_back(input.index);
  }
  return found;
}

// A second null sink on the test server for the life of the object.
class ExtraNullSink {
 public:
  explicit ExtraNullSink(std::string name) : name_(std::move(name)) {
    module_ = test::capture("pactl load-module module-null-sink sink_name=" + name_ +
                            " channels=2 rate=48000 2>/dev/null");
    module_.erase(std::remove(module_.begin(), module_.end(), '\n'), module_.end());
  }
  ~ExtraNullSink() {
    if (!module_.empty()) (void)test::capture("pactl unload-module " + module_ + " 2>&1");
  }
  ExtraNullSink(const ExtraNullSink&) = delete;
  ExtraNullSink& operator=(const ExtraNullSink&) = delete;
  [[nodiscard]] bool loaded() const { return !module_.empty(); }
  [[nodiscard]] const std::string& name() const { return name_; }

 private:
  std::string name_;
  std::string module_;
};

// The share of 50 ms windows of `samples` in which every tone of `tones` (Hz) measures within
// 30 % of `level`.
double share_at_level(std::span<const std::int16_t> samples, std::initializer_list<double> tones,
                      double level) {
  std::size_t windows = 0;
  std::size_t hits = 0;
  for (std::size_t at = 0; at + 800 <= samples.size(); at += 800) {
    ++windows;
    hits += std::all_of(tones.begin(), tones.end(), [&](double hz) {
      const double m = test::tone_magnitude(samples.subspan(at, 800), hz, 16000.0);
      return m > 0.7 * level && m < 1.3 * level;
    });
  }
  return windows == 0 ? 0.0 : static_cast<double>(hits) / static_cast<double>(windows);
}

// The share of 50 ms windows of `samples` that hold something besides the tones of `tones` (Hz,
// whose 50 ms hold whole periods): more than `limit` of root mean square once the tones' share of
// the power is taken away.
double share_besides(std::span<const std::int16_t> samples, std::initializer_list<double> tones,
                     double limit) {
  std::size_t windows = 0;
  std::size_t hits = 0;
  for (std::size_t at = 0; at + 800 <= samples.size(); at += 800) {
    const auto window = samples.subspan(at, 800);
    double power = 0;
    for (std::int16_t s : window) power += (s / 32768.0) * (s / 32768.0);
    power /= static_cast<double>(window.size());
    for (double hz : tones) {
      const double tone = test::tone_magnitude(window, hz, 16000.0);  // a sine of amplitude a gives a / 2
      power -= 2.0 * tone * tone;
    }
    ++windows;
    hits += std::sqrt(std::max(0.0, power)) > limit;
  }
  return windows == 0 ? 0.0 : static_cast<double>(hits) / static_cast<double>(windows);
}

// One process tree plays two tones at once on two streams, started 50 ms apart, each at a
// quarter of full scale, on two outputs (their pieces then reach the capture at different
// moments). Judged over 10 s once both flow (a monitor opened on a stream that has just
// started stays silent for up to ~1.7 s): the 50 ms pieces of the capture hold both tones at
// their levels, and the capture keeps the pace of real time.
TEST_P(PulseAppCapture, TwoStreamsOfOneTreeAreMixedInTimeAtThePaceOfRealTime) {
  constexpr double kVolume = 0.25;
  constexpr auto kJudged = 10500ms;
  ExtraNullSink other("qsecond" + std::to_string(::getpid()));
  ASSERT_TRUE(other.loaded());
  test::ChildShell shell("(" + test::tone_command(440, 15, kVolume) + ") & sleep 0.05; " +
                         test::tone_command(660, 15, kVolume, other.name()) + "; wait");
  ASSERT_TRUE(shell.started());
  auto source = AppAudioSource::create(16000, 1, shell.pid(), true, make_level(), patient());
  ASSERT_TRUE(source) << source.error();

  TimedRecording rec;
  const auto begun = [](const TimedRecording& r) { return r.marks.front().at + 1500ms; };
  record_timed(**source, rec, 40s, [&](const TimedRecording& r) {
    return !r.marks.empty() && Clock::now() >= begun(r) + kJudged + 100ms;
  });
  (*source)->stop_flag()->store(true);
  ASSERT_FALSE(rec.ended) << "the capture ended early";
  ASSERT_FALSE(rec.marks.empty()) << "nothing captured";
  const auto from = begun(rec);
  const auto to = from + kJudged;

  // Pace. A chunk arrives some time after it was captured, and a loaded machine may hold the
  // capture or this test back for a while; the promptest chunk of a second has the least of that
  // delay. So the pace comes from the promptest chunk of the first and of the last half second
  // of the window, about 10 s apart: how far ahead of (or behind) 16000 samples a second each
  // stands.
  const auto promptest = [&](Clock::time_point begin, Clock::time_point end) {
    std::optional<std::pair<double, double>> best;  // (seconds after `from`, lead in samples)
    for (const auto& m : rec.marks) {
      if (m.at < begin || m.at > end) continue;
      const double t = std::chrono::duration<double>(m.at - from).count();
      const double lead = static_cast<double>(m.total) - 16000.0 * t;
      if (!best || lead > best->second) best = std::pair{t, lead};
    }
    return best;
  };
  const auto early = promptest(from, from + 500ms);
  const auto late = promptest(to - 500ms, to);
  ASSERT_TRUE(early && late);
  const double pace = 1.0 + (late->second - early->second) / (16000.0 * (late->first - early->first));
  std::printf("[ measured ] capture pace with two streams: %.4f x real time over %.1f s\n", pace,
              late->first - early->first);
  RecordProperty("capture_pace", std::to_string(pace));
  EXPECT_NEAR(pace, 1.0, 0.02);

  // Both tones at once, at their levels, in every 50 ms (a loaded machine may starve a player
  // now and then, hence the share).
  const std::size_t first = rec.sample_at(from);
  const auto judged = std::span(rec.samples).subspan(first, rec.sample_at(to) - first);
  ASSERT_GT(judged.size(), 16000u * 9);
  const double level = kVolume / 2.0;  // a full-scale tone measures 0.5
  EXPECT_GE(share_at_level(judged, {440.0, 660.0}, level), 0.8);
}

// One process tree plays a loud tone on a stereo stream (0.8 of full scale, the same in both
// channels, 48 kHz) beside a quiet one on a mono stream (16 kHz). Mono is the mean of a stream's
// channels on every server (a mono recording asked of PipeWire sums a stereo stream's channels at
// -3 dB each, 1.41 times louder, and does the same to a mono stream, which reaches its monitor as
// two equal channels): no sample reaches full scale, and each tone comes out at its channels'
// average level. Judged once the loud tone flows (a monitor opened on a playing stream may stay
// silent for a second or two).
TEST_P(PulseAppCapture, ALoudStereoStreamComesOutAtItsChannelAverageWithoutClipping) {
  constexpr double kLoud = 0.8;
  constexpr double kQuiet = 0.05;
  constexpr std::size_t kWindow = 800;  // 50 ms: whole periods of both tones
  constexpr std::size_t kJudged = 16000 * 7;
  test::ChildShell shell("(" + test::stereo_tone_command(440, 40, kLoud) + ") & " +
                         test::tone_command(660, 40, kQuiet) + "; wait");
  ASSERT_TRUE(shell.started());
  auto source = AppAudioSource::create(16000, 1, shell.pid(), true, make_level(), patient());
  ASSERT_TRUE(source) << source.error();

  // The first window that holds the loud tone at a tenth of its level or more.
  const auto loud_from = [&](std::span<const std::int16_t> samples) -> std::optional<std::size_t> {
    for (std::size_t at = 0; at + kWindow <= samples.size(); at += kWindow) {
      if (test::tone_magnitude(samples.subspan(at, kWindow), 440.0, 16000.0) > kLoud / 20.0) return at;
    }
    return std::nullopt;
  };
  TimedRecording rec;
  std::optional<std::size_t> onset;
  record_timed(**source, rec, 60s, [&](const TimedRecording& r) {
    if (!onset) onset = loud_from(r.samples);
    return onset && r.samples.size() >= *onset + 16000 + kJudged;
  });
  (*source)->stop_flag()->store(true);
  ASSERT_FALSE(rec.ended) << "the capture ended early";
  ASSERT_TRUE(onset) << "the loud tone never came";
  ASSERT_GE(rec.samples.size(), *onset + 16000 + kJudged) << "the capture stalled";

  std::size_t at_full_scale = 0;
  int peak = 0;
  for (std::int16_t s : rec.samples) {
    at_full_scale += (s == 32767 || s <= -32767);
    peak = std::max(peak, std::abs(static_cast<int>(s)));
  }
  const auto judged = std::span(rec.samples).subspan(*onset + 16000, kJudged);
  // The tone's amplitude in dB from `amplitude`, in the median 50 ms window (a loaded machine may
  // starve a player now and then: windows with a gap).
  const auto level_db = [&](double hz, double amplitude) {
    std::vector<double> levels;
    for (std::size_t at = 0; at + kWindow <= judged.size(); at += kWindow) {
      levels.push_back(2.0 * test::tone_magnitude(judged.subspan(at, kWindow), hz, 16000.0));
    }
    std::nth_element(levels.begin(), levels.begin() + static_cast<std::ptrdiff_t>(levels.size() / 2), levels.end());
    return 20.0 * std::log10(levels[levels.size() / 2] / amplitude);
  };
  const double loud_db = level_db(440.0, kLoud);
  const double quiet_db = level_db(660.0, kQuiet);
  const double distorted = share_besides(judged, {440.0, 660.0}, 0.01);
  std::printf("[ measured ] loud stereo tone: peak %.3f, %zu of %zu samples at full scale (%.2f %%), "
              "loud tone %+.2f dB and quiet tone %+.2f dB from their channel averages, %.0f %% of 50 ms "
              "windows distorted\n",
              peak / 32768.0, at_full_scale, rec.samples.size(),
              100.0 * static_cast<double>(at_full_scale) / static_cast<double>(rec.samples.size()), loud_db,
              quiet_db, 100.0 * distorted);
  RecordProperty("samples_at_full_scale", std::to_string(at_full_scale));
  RecordProperty("loud_tone_level_db", std::to_string(loud_db));
  EXPECT_EQ(at_full_scale, 0u) << "the loud stream was clipped";
  EXPECT_NEAR(loud_db, 0.0, 0.5) << "the loud tone is not at its channels' average level";
  EXPECT_NEAR(quiet_db, 0.0, 0.5) << "the quiet mono tone is not at its own level";
  EXPECT_LT(distorted, 0.25) << "the capture distorts the loud stream";
}

// The stream moves to another output while it is captured (headphones plugged in): the capture
// follows it and the session goes on.
TEST_P(PulseAppCapture, AStreamMovedToAnotherOutputIsFollowed) {
  ExtraNullSink other("qmoved" + std::to_string(::getpid()));
  ASSERT_TRUE(other.loaded());
  test::ChildShell shell(test::tone_command(440, 30, 0.5));
  ASSERT_TRUE(shell.started());
  auto source = AppAudioSource::create(16000, 1, shell.pid(), true, make_level(), patient());
  ASSERT_TRUE(source) << source.error();

  TimedRecording rec;
  record_timed(**source, rec, 40s, [](const TimedRecording& r) { return r.samples.size() >= 16000; });
  ASSERT_GE(rec.samples.size(), 16000u) << "nothing captured before the move";
  const auto streams = tree_streams(shell.pid());
  ASSERT_EQ(streams.size(), 1u);
  const auto moved_at = Clock::now();
  const std::string answer = test::capture("pactl move-sink-input " + std::to_string(streams.front()) + " " +
                                           other.name() + " 2>&1");
  ASSERT_TRUE(answer.empty()) << answer;
  const std::size_t at_move = rec.samples.size();

  // A session ends when nothing arrives for three waits: patient() waits 10 s each, so the
  // recording would end long after the limit here rather than end the source.
  record_timed(**source, rec, 20s,
               [&](const TimedRecording& r) { return r.samples.size() >= at_move + 32000; });
  (*source)->stop_flag()->store(true);
  ASSERT_FALSE(rec.ended);
  ASSERT_GE(rec.samples.size(), at_move + 32000u) << "the capture did not follow the stream";
  const auto after = std::span(rec.samples).subspan(rec.samples.size() - 8000);
  EXPECT_GT(test::tone_magnitude(after, 440.0, 16000.0), 0.1);
  const auto gap = rec.longest_gap_after(moved_at);
  std::printf("[ measured ] longest wait for capture after the move: %.0f ms\n",
              std::chrono::duration<double, std::milli>(gap).count());
  RecordProperty("gap_after_move_ms", std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(gap).count()));
  EXPECT_LT(gap, 2s);
}

// This process plays through its own player while a child of it plays a tone; the capture of
// this process's tree hears the child's tone alone, never the application's own output.
TEST_P(PulseAppCapture, OwnOutputIsNeverCapturedEvenUnderTheChosenProcess) {
  auto player = AudioPlayer::create();
  ASSERT_TRUE(player) << player.error();
  const auto own_tone = test::to_bytes(test::sine_i16(700, 24000, 24000 * 8, 0.5));
  ASSERT_TRUE((*player)->play_chunk(own_tone, 24000, 1));
  test::ChildShell child(test::tone_command(440, 30, 0.5));
  ASSERT_TRUE(child.started());
  std::this_thread::sleep_for(500ms);  // let both streams start playing

  auto source = AppAudioSource::create(16000, 1, static_cast<std::uint32_t>(::getpid()), true,
                                       make_level(), patient());
  ASSERT_TRUE(source) << source.error();
  const auto samples = record(**source, 48000, 40s);
  (*source)->stop_flag()->store(true);
  (*player)->stop();
  ASSERT_GE(samples.size(), 48000U);
  const auto last = std::span(samples).subspan(samples.size() - 32000);
  // A loaded machine may starve the child's player now and then (gaps, and steps where its tone
  // breaks off), hence the shares; the application's tone, queued whole, would be in every window.
  EXPECT_GE(share_at_level(last, {440.0}, 0.25), 0.25) << "the child's tone is missing";
  EXPECT_LT(share_besides(last, {440.0}, 0.05), 0.25) << "the application's own output was captured";
}

std::string server_name(const ::testing::TestParamInfo<Server>& param) {
  return param.param == Server::pipewire ? "PipeWire" : "PulseAudio";
}

INSTANTIATE_TEST_SUITE_P(Servers, PulseAppCapture, ::testing::Values(Server::pulseaudio, Server::pipewire),
                         server_name);

// A mapped top-level window owned (by _NET_WM_PID) by this process.
class OwnWindow {
 public:
  OwnWindow() {
    conn_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(conn_) != 0) return;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
    window_ = xcb_generate_id(conn_);
    xcb_create_window(conn_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 50, 50, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    const char* atom_name = "_NET_WM_PID";
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        conn_, xcb_intern_atom(conn_, 0, static_cast<std::uint16_t>(std::strlen(atom_name)), atom_name), nullptr);
    const auto pid = static_cast<std::uint32_t>(::getpid());
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, window_, atom->atom, XCB_ATOM_CARDINAL, 32, 1, &pid);
    std::free(atom);
    xcb_map_window(conn_, window_);
    xcb_aux_sync();
  }
  ~OwnWindow() { xcb_disconnect(conn_); }
  OwnWindow(const OwnWindow&) = delete;
  OwnWindow& operator=(const OwnWindow&) = delete;
  [[nodiscard]] bool ok() const { return xcb_connection_has_error(conn_) == 0; }

 private:
  void xcb_aux_sync() { std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr)); }
  xcb_connection_t* conn_ = nullptr;
  xcb_window_t window_ = 0;
};

TEST(CapturableList, ListsAPlayingProcessAndNeverUs) {
  QUILLON_REQUIRE_PULSE_SERVER();
  test::ChildShell player(test::tone_command(440));
  ASSERT_TRUE(player.started());
  std::optional<OwnWindow> window;
  if (std::getenv("DISPLAY") != nullptr) window.emplace();
  const bool have_window = window && window->ok();
  if (have_window) {
    EXPECT_TRUE(visible_window_pids().contains(static_cast<std::uint32_t>(::getpid())));
  }

  std::vector<AppAudioSession> sessions;
  bool pacat_listed = false;
  for (int i = 0; i < 50 && !pacat_listed; ++i) {
    std::this_thread::sleep_for(100ms);
    sessions = app_audio_sessions();
    for (const auto& s : sessions) pacat_listed = pacat_listed || s.name == "pacat";
  }
  EXPECT_TRUE(pacat_listed) << "a process playing sound must be listed";
  for (const auto& s : sessions) EXPECT_NE(s.pid, static_cast<std::uint32_t>(::getpid()));
  const auto reply = get_app_audio_sessions();
  ASSERT_TRUE(reply.is_array());
}

}  // namespace
}  // namespace quillon
