// Child processes and shell commands for tests that drive whole programs (the app's window, its
// test build, X and PulseAudio tools). Every command line and argument is test-controlled.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace quillon::test {

// Polls `done` every 20 ms until it holds; false after `limit`.
template <class Pred>
bool wait_for(Pred done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The whole of a file, byte for byte; "" when it cannot be read.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Output of a command line run by /bin/sh.
inline std::string capture(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  pclose(pipe);
  return out;
}

// A child process in a process group of its own, with `env` added to the test's environment and
// its output appended to `output` (inherited when empty). It inherits no descriptor beyond the
// standard three, so a daemon it starts cannot keep the test's sockets open. Killed, with its
// group, if it is still running when this goes.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::filesystem::path& cwd, const std::vector<std::string>& env,
        const std::filesystem::path& output = {}) {
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      close_range(3, ~0U, 0);
      if (chdir(cwd.c_str()) != 0) _exit(127);
      if (!output.empty()) {
        const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (out >= 0) {
          dup2(out, 1);
          dup2(out, 2);
        }
      }
      for (const auto& kv : env) putenv(const_cast<char*>(kv.c_str()));
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
  }
  ~Child() {
    if (pid_ <= 0) return;
    kill(-pid_, SIGKILL);  // also what the child left behind in its group
    if (!status_) waitpid(pid_, nullptr, 0);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The wait status once the process ended within `limit`.
  std::optional<int> wait(std::chrono::milliseconds limit) {
    wait_for([&] { return !running(); }, limit);
    return status_;
  }
  bool running() {
    int status = 0;
    if (!status_ && waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
    return !status_;
  }
  [[nodiscard]] pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace quillon::test
