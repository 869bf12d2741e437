/*
 * Measures time as a stored total plus the stretch since the last start; pausing folds that
 * stretch into the total.
 */
#include "core/engine/session_timer.hpp"

namespace quillon {

SessionTimer::SessionTimer(MonotonicClock clock) : clock_(std::move(clock)) {}

std::chrono::steady_clock::time_point SessionTimer::now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

void SessionTimer::start() {
  std::lock_guard lock(mutex_);
  // A repeated start keeps the first instant, so time already running is not lost.
  if (running_) return;
  running_ = true;
  start_instant_ = now();
}

void SessionTimer::pause() {
  std::lock_guard lock(mutex_);
  if (!running_) return;
  // Stretches of 5 s and 3 s with a pause between them add up to 8 s.
  if (start_instant_) accumulated_ += now() - *start_instant_;
  start_instant_.reset();
  running_ = false;
}

void SessionTimer::reset() {
  std::lock_guard lock(mutex_);
  running_ = false;
  start_instant_.reset();
  accumulated_ = Duration::zero();
}

SessionTimer::Duration SessionTimer::elapsed() const {
  std::lock_guard lock(mutex_);
  Duration total = accumulated_;
  if (running_ && start_instant_) total += now() - *start_instant_;
  return total;
}

}  // namespace quillon
