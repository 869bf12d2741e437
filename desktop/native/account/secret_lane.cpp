/*
 * Calls queue under a mutex; a call that finds no drainer starts a detached thread, which runs
 * them in order until none are left.
 */
#include "desktop/native/account/secret_lane.hpp"

#include <system_error>
#include <thread>

namespace quillon {

SecretLane::SecretLane(std::chrono::milliseconds tick)
    : tick_(tick), queue_(std::make_shared<Queue>()) {}

void SecretLane::start(std::function<void()> call) {
  {
    std::lock_guard lock(queue_->mutex);
    queue_->calls.push_back(std::move(call));
    if (queue_->draining) return;
    queue_->draining = true;
  }
  auto drain = [queue = queue_] {
    while (true) {
      std::function<void()> next;
      {
        std::lock_guard lock(queue->mutex);
        // Finding the queue empty and clearing draining share one lock, so a call pushed meanwhile
        // cannot be stranded.
        if (queue->calls.empty()) {
          queue->draining = false;
          return;
        }
        next = std::move(queue->calls.front());
        queue->calls.pop_front();
      }
      next();
    }
  };
  try {
    std::thread(drain).detach();
  } catch (const std::system_error&) {
    drain();
  }
}

}  // namespace quillon
