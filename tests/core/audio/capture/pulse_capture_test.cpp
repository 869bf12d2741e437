// Capture against the real PulseAudio server of scripts/services: the sine source "qsine"
// (440 Hz) as the default microphone, tone players (sox | pacat) as applications.
#include "core/audio/capture/app_audio_source.hpp"
#include "core/audio/capture/app_lists.hpp"
#include "core/audio/capture/capture_commands.hpp"
#include "core/audio/capture/mic_source.hpp"
#include "core/audio/capture/x11_window_list.hpp"
#include "core/util/log.hpp"
#include "tests/core/audio/capture/child_process.hpp"
#include "tests/core/audio/capture/pcm_test_util.hpp"
#include "tests/support/pulse_server.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <thread>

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

TEST(PulseAppCapture, HearsTheShellsTreeAndNotAnotherPlayer) {
  QUILLON_REQUIRE_PULSE_SERVER();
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

TEST(PulseAppCapture, PicksUpAStreamThatStartsLater) {
  QUILLON_REQUIRE_PULSE_SERVER();
  test::ChildShell shell("sleep 1; " + test::tone_command(440));
  ASSERT_TRUE(shell.started());
  auto source = AppAudioSource::create(16000, 1, shell.pid(), true, make_level(), patient());
  ASSERT_TRUE(source) << source.error();
  const auto samples = record(**source, 16000, 40s);
  (*source)->stop_flag()->store(true);
  ASSERT_GE(samples.size(), 16000U);
  EXPECT_GT(test::tone_magnitude(std::span(samples).subspan(samples.size() - 8000), 440.0, 16000.0), 0.01);
}

TEST(PulseAppCapture, SilentTreeEndsAfterThreeEmptyWaitsAndStopEndsTheThreadQuickly) {
  QUILLON_REQUIRE_PULSE_SERVER();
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
