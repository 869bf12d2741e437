// An Emitter for tests: records every page event in order, from any thread. An optional hook
// runs after each recorded event (outside the lock), so a test can act at an exact point.
#pragma once

#include "core/engine/emitter.hpp"

#include <condition_variable>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace quillon::test {

struct PageEvent {
  std::string name;
  std::string payload;
  friend bool operator==(const PageEvent&, const PageEvent&) = default;
};

class RecordingEmitter final : public Emitter {
 public:
  using Hook = std::function<void(const PageEvent&)>;

  void emit(std::string_view event, std::string payload_json) override {
    PageEvent recorded{std::string(event), std::move(payload_json)};
    Hook hook;
    {
      std::lock_guard lock(mutex_);
      events_.push_back(recorded);
      hook = hook_;
    }
    changed_.notify_all();
    if (hook) hook(recorded);
  }

  void set_hook(Hook hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
  }

  [[nodiscard]] std::vector<PageEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // The events other than "audio-level", in order.
  [[nodiscard]] std::vector<PageEvent> without_levels() const {
    std::vector<PageEvent> out;
    for (auto& e : events()) {
      if (e.name != "audio-level") out.push_back(e);
    }
    return out;
  }
  [[nodiscard]] std::vector<std::string> payloads_of(std::string_view name) const {
    std::vector<std::string> out;
    for (auto& e : events()) {
      if (e.name == name) out.push_back(e.payload);
    }
    return out;
  }
  // Waits until an event `name` with `payload` (any payload when empty) has been recorded.
  bool wait_for(std::string_view name, std::string_view payload = {},
                std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      for (auto& e : events_) {
        if (e.name == name && (payload.empty() || e.payload == payload)) return true;
      }
      return false;
    });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<PageEvent> events_;
  Hook hook_;
};

}  // namespace quillon::test
