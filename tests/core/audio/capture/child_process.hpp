// A shell command run as a child in its own process group, killed with its whole group when the
// object goes (tests that need real processes: players, process trees).
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace quillon::test {

class ChildShell {
 public:
  explicit ChildShell(const std::string& command) {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (pid_ > 0) ::setpgid(pid_, pid_);
  }
  ~ChildShell() {
    if (pid_ > 0) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  ChildShell(const ChildShell&) = delete;
  ChildShell& operator=(const ChildShell&) = delete;

  [[nodiscard]] bool started() const { return pid_ > 0; }
  [[nodiscard]] std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }

 private:
  pid_t pid_ = -1;
};

// A shell pipeline that plays a sine of `hz` for `seconds` on `sink` (the default one when
// empty), 16 kHz mono, at `volume` times full scale.
inline std::string tone_command(int hz, int seconds = 30, double volume = 1.0, const std::string& sink = {}) {
  return "sox -q -n -t raw -r 16000 -e signed -b 16 -c 1 - synth " + std::to_string(seconds) +
         " sine " + std::to_string(hz) + (volume == 1.0 ? std::string() : " vol " + std::to_string(volume)) +
         " | pacat --rate=16000 --channels=1 --format=s16le --latency-msec=100" +
         (sink.empty() ? std::string() : " --device=" + sink);
}

// A shell pipeline that plays a sine of `hz` for `seconds` on the default sink, 48 kHz stereo,
// the same tone in both channels, at `volume` times full scale.
inline std::string stereo_tone_command(int hz, int seconds, double volume) {
  return "sox -q -n -t raw -r 48000 -e signed -b 16 -c 2 - synth " + std::to_string(seconds) + " sine " +
         std::to_string(hz) + " vol " + std::to_string(volume) +
         " | pacat --rate=48000 --channels=2 --format=s16le --latency-msec=100";
}

}  // namespace quillon::test
