// The end-to-end harness: the app's test build in the real window under X, its real page driven
// through the test build's page hook, the real PulseAudio server with a virtual microphone fed
// from a WAV file, and the loopback stand-in of the outside services.
//
// The test process moves itself into a network namespace of its own that has only loopback
// before it starts anything, so neither the app nor its page can reach any outside host (the
// page's flag pictures and update check fail there as they would offline).
#pragma once

#include "tests/support/child_process.hpp"
#include "tools/standin/standin.hpp"

#include <nlohmann/json.hpp>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quillon::e2e {

// Moves the calling process (single-threaded still) into a network namespace with only loopback
// up. The reason when it cannot.
std::optional<std::string> isolate_network();

// A 16 kHz mono 16-bit WAV file of `seconds`: 300 ms bursts of `tone_hz` at half scale, each
// followed by 200 ms of silence.
void write_tone_wav(const std::filesystem::path& path, double seconds, double tone_hz);

// The PCM samples of a 16-bit mono WAV file written by write_tone_wav (header skipped).
std::vector<std::int16_t> read_wav_samples(const std::filesystem::path& path);

// A PulseAudio pipe source named `name` whose FIFO is fed with a WAV file's samples, looped, at
// the real-time pace of 16 kHz in 20 ms blocks, from a thread of its own. Unloaded when it goes.
class VirtualMicrophone {
 public:
  static std::unique_ptr<VirtualMicrophone> load(const std::string& name, const std::string& description,
                                                 const std::filesystem::path& fifo, const std::filesystem::path& wav);
  ~VirtualMicrophone();
  VirtualMicrophone(const VirtualMicrophone&) = delete;
  VirtualMicrophone& operator=(const VirtualMicrophone&) = delete;

  // Sample index (in the WAV's samples, counted across loops) of the next block written.
  [[nodiscard]] std::uint64_t written() const { return written_.load(); }
  // Writes `burst` in place of the file's next samples; returns when its first block has been
  // written, with the time just before that write.
  std::chrono::steady_clock::time_point inject(std::vector<std::int16_t> burst);

 private:
  VirtualMicrophone() = default;
  void feed(std::vector<std::int16_t> samples, std::filesystem::path fifo);

  std::string module_;
  std::mutex mutex_;
  std::condition_variable injected_;
  std::vector<std::int16_t> burst_;  // under mutex_; empty when none waits
  std::optional<std::chrono::steady_clock::time_point> burst_at_;  // under mutex_
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> written_{0};
  std::thread feeder_;
};

using test::Child;
using test::capture;
using test::wait_for;

// The test build of the app with its page hook, in a private home.
class App {
 public:
  // Starts it under a private D-Bus session with an unlocked throw-away keyring; its output goes
  // to `log`.
  App(const std::filesystem::path& home, const std::filesystem::path& log);
  // Starts it on the session bus at `session_bus` (a D-Bus address) instead, with no keyring of
  // its own: its Secret Service is whatever the bus has.
  App(const std::filesystem::path& home, const std::filesystem::path& log, const std::string& session_bus);

  // Runs `body` (the body of an async function) in the page; the returned value, or the error.
  struct Answer {
    bool ok = false;
    nlohmann::json value;
    std::string error;
  };
  Answer run(const std::string& body, std::chrono::milliseconds limit = std::chrono::seconds(20));
  // run() that must succeed: a failure (or a time-out) fails the calling test and returns null.
  nlohmann::json eval(const std::string& body);

  // Installs the page helpers (`window.__e2e`) once the page is up; false until then.
  bool install_helpers();
  // eval() with `e2e` bound to the page helpers.
  nlohmann::json page(const std::string& body);
  // Waits until a JS expression over `e2e` holds.
  bool page_until(const std::string& condition, std::chrono::milliseconds limit);
  // A user's first steps: `key` typed into the Options dialog and saved, then the microphone
  // whose name contains `microphone` chosen. The reason when a step fails.
  std::optional<std::string> set_key_and_microphone(const std::string& key, const std::string& microphone);

  Child& process() { return *child_; }

 private:
  App(const std::filesystem::path& home, const std::filesystem::path& log, const std::vector<std::string>& argv,
      const std::vector<std::string>& bus_env);

  std::filesystem::path hook_;
  unsigned next_ = 0;
  std::unique_ptr<Child> child_;
};

}  // namespace quillon::e2e
