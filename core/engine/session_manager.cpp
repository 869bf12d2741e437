/*
 * Drives the phase of one session from admission to idle and ties the engine thread's end to it.
 * start joins the previous thread, draws a new id from the counter and resets flags and timer;
 * set_thread then stores the new handle for a later join. stop and request_stop advance the
 * counter, so a guard still held by the old thread finds another number and leaves the phase
 * alone.
 */
#include "core/engine/session_manager.hpp"

#include "core/util/log.hpp"

#include <fmt/format.h>

#include <exception>

namespace quillon {

namespace {

// The engine thread may hold the last reference to its manager; the manager then ends on that
// very thread, which cannot wait for itself and is let go instead (it is about to return).
void join_quietly(std::optional<std::thread>& slot) {
  // Destroying or overwriting a joinable std::thread calls std::terminate, so the handle is joined
  // or detached before the slot is emptied.
  if (slot && slot->joinable()) {
    if (slot->get_id() == std::this_thread::get_id()) {
      slot->detach();
    } else {
      slot->join();
    }
  }
  slot.reset();
}

}  // namespace

SessionGuard::SessionGuard(SessionGuard&& other) noexcept
    : manager_(other.manager_), id_(other.id_) {
  // The moved-from guard must not release the session a second time; its destructor skips a null
  // manager.
  other.manager_ = nullptr;
}

SessionGuard::~SessionGuard() {
  // With id 1, a stop moves the counter to 2 and the next start to 3, so this late release changes
  // nothing.
  if (manager_ != nullptr && manager_->session_counter()->load() == id_) manager_->ensure_idle();
}

SessionManager::SessionManager(MonotonicClock clock)
    : session_counter_(std::make_shared<std::atomic<std::uint64_t>>(0)),
      provider_stop_(std::make_shared<std::atomic<bool>>(false)),
      timer_(std::move(clock)),
      user_stopped_(std::make_shared<std::atomic<bool>>(false)) {}

SessionManager::~SessionManager() {
  // Raised before the join, so that a thread watching the flag can end instead of keeping the
  // destructor waiting.
  provider_stop_->store(true);
  std::lock_guard slot(slot_mutex_);
  join_quietly(engine_thread_);
}

std::optional<std::uint64_t> SessionManager::start() {
  std::lock_guard slot(slot_mutex_);
  {
    std::lock_guard phase(phase_mutex_);
    if (phase_ != SessionPhase::Idle) return std::nullopt;
  }
  // While the slot lock is held no other start runs and nothing moves the phase away from Idle,
  // so waiting here without the phase lock is safe; the ending thread may take the phase lock.
  std::optional<std::thread> previous = std::exchange(engine_thread_, std::nullopt);
  join_quietly(previous);

  std::lock_guard phase(phase_mutex_);
  const std::uint64_t id = session_counter_->fetch_add(1) + 1;
  // Lowered only after the previous thread was joined; earlier, that thread could miss its own
  // stop request.
  provider_stop_->exchange(false);
  user_stopped_->exchange(false);
  timer_.reset();
  timer_.start();
  phase_ = SessionPhase::Starting;
  return id;
}

void SessionManager::set_thread(std::thread thread) {
  std::lock_guard slot(slot_mutex_);
  // Assigning over a joinable thread would terminate the process.
  if (engine_thread_ && engine_thread_->joinable()) engine_thread_->detach();
  engine_thread_ = std::move(thread);
}

bool SessionManager::is_running() const {
  std::lock_guard phase(phase_mutex_);
  return phase_ == SessionPhase::Starting || phase_ == SessionPhase::Streaming;
}

SessionPhase SessionManager::phase() const {
  std::lock_guard phase(phase_mutex_);
  return phase_;
}

void SessionManager::mark_streaming() {
  std::lock_guard phase(phase_mutex_);
  // A late call after a stop must not turn Stopping or Idle back into Streaming.
  if (phase_ == SessionPhase::Starting) phase_ = SessionPhase::Streaming;
}

std::uint64_t SessionManager::stop() {
  std::uint64_t after = 0;
  {
    std::lock_guard phase(phase_mutex_);
    // A second caller returns at once and does not wait for the join the first one is doing.
    if (phase_ == SessionPhase::Idle || phase_ == SessionPhase::Stopping) {
      return session_counter_->load();
    }
    // Advanced before the join, so the ending thread's guard no longer matches and the phase stays
    // Stopping until the join is done.
    after = session_counter_->fetch_add(1) + 1;
    provider_stop_->exchange(true);
    timer_.pause();
    phase_ = SessionPhase::Stopping;
  }
  {
    std::lock_guard slot(slot_mutex_);
    std::optional<std::thread> thread = std::exchange(engine_thread_, std::nullopt);
    join_quietly(thread);
  }
  {
    std::lock_guard phase(phase_mutex_);
    phase_ = SessionPhase::Idle;
  }
  return after;
}

void SessionManager::request_stop() {
  // The handle stays in the slot, where the next start joins it; provider_stop stays raised
  // meanwhile.
  std::lock_guard phase(phase_mutex_);
  if (phase_ == SessionPhase::Idle) return;
  session_counter_->fetch_add(1);
  provider_stop_->exchange(true);
  timer_.pause();
  phase_ = SessionPhase::Idle;
}

void SessionManager::finish() {
  std::lock_guard phase(phase_mutex_);
  phase_ = SessionPhase::Idle;
  provider_stop_->exchange(false);
}

void SessionManager::ensure_idle() {
  std::lock_guard phase(phase_mutex_);
  phase_ = SessionPhase::Idle;
}

void SessionManager::mark_user_stopped() { user_stopped_->exchange(true); }

bool SessionManager::was_user_stopped() const { return user_stopped_->load(); }

std::uint64_t SessionManager::elapsed_secs() const {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(timer_.elapsed()).count();
  // A negative count cast to unsigned would become a huge number.
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

std::string SessionManager::session_time_text() const {
  const std::uint64_t s = elapsed_secs();
  const std::uint64_t hours = s / 3600;
  const std::uint64_t minutes = (s % 3600) / 60;
  const std::uint64_t seconds = s % 60;
  // 3599 seconds give "59:59", 3600 give "01:00:00".
  if (s < 3600) return fmt::format("{:02}:{:02}", minutes, seconds);
  return fmt::format("{:02}:{:02}:{:02}", hours, minutes, seconds);
}

SessionGuard SessionManager::guard() { return SessionGuard(*this, session_counter_->load()); }

std::thread start_engine_thread(std::function<void()> body) {
  return std::thread([body = std::move(body)] {
    // An exception that leaves a std::thread's function would terminate the process.
    try {
      body();
    } catch (const std::exception& e) {
      log::error("[ENGINE] Engine thread ended by an exception: {}", e.what());
    } catch (...) {
      log::error("[ENGINE] Engine thread ended by an unknown exception");
    }
  });
}

}  // namespace quillon
