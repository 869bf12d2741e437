// Locked<T>: a value behind a lock of its own (the members of TranslateState).
//
// The lock is held exactly for the duration of one `with` call; an exception thrown inside
// releases it and leaves the value as it was last stored, so a lock is never left unusable.
#pragma once

#include <mutex>
#include <utility>

namespace quillon {

template <class T>
class Locked {
 public:
  Locked() = default;
  explicit Locked(T value) : value_(std::move(value)) {}
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

  // Runs `access(T&)` under the lock and returns its result. Do not wait for an engine thread
  // inside, and take another member's lock inside only in the documented order.
  template <class F>
  decltype(auto) with(F&& access) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(access)(value_);
  }
  template <class F>
  decltype(auto) with(F&& access) const {
    std::lock_guard lock(mutex_);
    return std::forward<F>(access)(value_);
  }

  [[nodiscard]] T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

}  // namespace quillon
