// SessionTimer: the stopwatch of the running session, read by the session-time commands.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

namespace quillon {

// A monotonic clock reading. Injectable so tests can move time by hand; it must be callable
// from any thread.
using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

// Thread contract: every operation is safe from any thread (one internal lock, never held while
// calling anything but the clock).
class SessionTimer {
 public:
  using Duration = std::chrono::steady_clock::duration;

  // An empty clock means std::chrono::steady_clock::now.
  explicit SessionTimer(MonotonicClock clock = {});

  // Starts counting from now unless already running.
  void start();
  // Adds the running stretch to the accumulated time and stops counting; nothing when stopped.
  void pause();
  // Stopped, zero.
  void reset();
  // Accumulated time plus the running stretch, if running.
  [[nodiscard]] Duration elapsed() const;

 private:
  [[nodiscard]] std::chrono::steady_clock::time_point now() const;

  MonotonicClock clock_;
  mutable std::mutex mutex_;
  std::optional<std::chrono::steady_clock::time_point> start_instant_;
  Duration accumulated_{};
  bool running_ = false;
};

}  // namespace quillon
