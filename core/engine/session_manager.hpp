// SessionManager: admits at most one translation session at a time, numbers the sessions, keeps
// the engine thread's handle so that a stop or the next start can wait for it, carries the stop
// flag the live client watches, and times the session.
//
// Thread contract: every member is safe to call from any thread. Two locks: the slot lock
// (engine-thread handle) is always taken before the phase lock, and only start and stop wait for
// an engine thread, holding the slot lock but never the phase lock, because an ending engine
// thread takes the phase lock (ensure_idle, finish, the guard's release) and never the slot lock.
#pragma once

#include "core/engine/session_timer.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace quillon {

enum class SessionPhase { Starting, Streaming, Idle, Stopping };

class SessionManager;

// The engine thread's token of its session. Releasing it returns the manager to idle unless a
// stop, a request_stop or a newer start has advanced the session counter since it was made.
// Keep it in the engine thread's outermost scope so that it is released on every path, a thrown
// exception included.
class SessionGuard {
 public:
  SessionGuard(SessionGuard&& other) noexcept;
  SessionGuard& operator=(SessionGuard&&) = delete;
  SessionGuard(const SessionGuard&) = delete;
  SessionGuard& operator=(const SessionGuard&) = delete;
  ~SessionGuard();

  [[nodiscard]] std::uint64_t id() const noexcept { return id_; }

 private:
  friend class SessionManager;
  SessionGuard(SessionManager& manager, std::uint64_t id) : manager_(&manager), id_(id) {}

  SessionManager* manager_;
  std::uint64_t id_;
};

class SessionManager {
 public:
  // An empty clock means std::chrono::steady_clock::now.
  explicit SessionManager(MonotonicClock clock = {});
  // Raises `provider_stop` and waits for a stored engine thread, so no thread outlives the
  // manager it refers to.
  ~SessionManager();
  SessionManager(const SessionManager&) = delete;
  SessionManager& operator=(const SessionManager&) = delete;

  // Admits a session from Idle: waits for the previous engine thread to end (holding only the
  // slot lock), advances the counter, lowers provider_stop and user_stopped, restarts the timer
  // and enters Starting. Returns the new session id, or nothing (and changes nothing) when a
  // session is starting, streaming or stopping. May block until the previous thread has ended.
  [[nodiscard]] std::optional<std::uint64_t> start();

  // Stores the engine thread of the session just admitted. A handle still stored is detached:
  // that thread runs on unobserved.
  void set_thread(std::thread thread);

  // True while Starting or Streaming.
  [[nodiscard]] bool is_running() const;
  [[nodiscard]] SessionPhase phase() const;

  // Starting becomes Streaming; any other phase stays.
  void mark_streaming();

  // From Starting or Streaming: advances the counter, raises provider_stop, pauses the timer,
  // enters Stopping, waits for the engine thread to end, then enters Idle. Returns the counter
  // after the stop (unchanged when Idle or already Stopping, where nothing changes).
  std::uint64_t stop();

  // Unless Idle: advances the counter, raises provider_stop, pauses the timer and enters Idle at
  // once, without waiting for the engine thread.
  void request_stop();

  // Idle, and provider_stop lowered: a session failed before its live session ran.
  void finish();
  // Idle.
  void ensure_idle();

  void mark_user_stopped();
  [[nodiscard]] bool was_user_stopped() const;

  // Whole seconds of the timer (fraction dropped).
  [[nodiscard]] std::uint64_t elapsed_secs() const;
  // "MM:SS" below one hour, otherwise "HH:MM:SS" (hours widen past 99).
  [[nodiscard]] std::string session_time_text() const;

  // A guard for the session whose id is the counter's current value.
  [[nodiscard]] SessionGuard guard();

  // Shared with other components: the live client watches provider_stop.
  [[nodiscard]] std::shared_ptr<std::atomic<bool>> provider_stop() const { return provider_stop_; }
  [[nodiscard]] std::shared_ptr<std::atomic<std::uint64_t>> session_counter() const {
    return session_counter_;
  }
  [[nodiscard]] std::shared_ptr<std::atomic<bool>> user_stopped() const { return user_stopped_; }

  [[nodiscard]] const SessionTimer& timer() const { return timer_; }

 private:
  std::shared_ptr<std::atomic<std::uint64_t>> session_counter_;
  std::shared_ptr<std::atomic<bool>> provider_stop_;
  SessionTimer timer_;
  std::shared_ptr<std::atomic<bool>> user_stopped_;

  std::mutex slot_mutex_;  // taken before phase_mutex_
  std::optional<std::thread> engine_thread_;

  mutable std::mutex phase_mutex_;
  SessionPhase phase_ = SessionPhase::Idle;
};

// Starts an engine thread running `body`. An exception that leaves `body` ends the thread like a
// normal return (it is logged, not rethrown), so whoever waits for the thread sees a plain end.
[[nodiscard]] std::thread start_engine_thread(std::function<void()> body);

}  // namespace quillon
