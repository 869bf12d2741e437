/*
 * Queues tasks from other threads and runs them in batches from a GLib main-loop callback. Events
 * become tasks too, so they keep their place among posted replies. The mutex guards the queue and
 * flags but is not held while tasks run.
 */
#include "desktop/native/platform/page_channel.hpp"

#include <glib.h>
#include <nlohmann/json.hpp>

#include <utility>

namespace quillon {

PageChannel::~PageChannel() {
  std::lock_guard lock(mutex_);
  if (source_id_ != 0) g_source_remove(source_id_);
}

void PageChannel::emit(std::string_view event, std::string payload_json) {
  if (!nlohmann::json::accept(payload_json)) return;  // a failed delivery is dropped silently
  post([this, name = std::string(event), payload = std::move(payload_json)] {
    if (sink_) sink_(name, payload);
  });
}

void PageChannel::post(Task task) {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  queue_.push_back(std::move(task));
  schedule_locked();
}

void PageChannel::attach(EventSink sink) {
  std::lock_guard lock(mutex_);
  sink_ = std::move(sink);
  attached_ = true;
  schedule_locked();
}

void PageChannel::detach() {
  std::deque<Task> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    attached_ = false;
    dropped.swap(queue_);
  }
  sink_ = nullptr;
  // `dropped` is destroyed outside the lock: a task may own a reply slot whose release posts.
}

// The caller must hold mutex_: a drain that starts at once then waits until source_id_ is stored,
// and cannot clear it too early.
void PageChannel::schedule_locked() {
  if (!attached_ || scheduled_ || queue_.empty()) return;
  scheduled_ = true;
  source_id_ = g_idle_add_full(G_PRIORITY_DEFAULT, &PageChannel::drain_callback, this, nullptr);
}

int PageChannel::drain_callback(void* self) {
  static_cast<PageChannel*>(self)->drain();
  return G_SOURCE_REMOVE;
}

void PageChannel::drain() {
  std::deque<Task> batch;
  {
    std::lock_guard lock(mutex_);
    scheduled_ = false;
    source_id_ = 0;
    // detach leaves a scheduled source in place; its callback ends here.
    if (!attached_) return;
    batch.swap(queue_);
  }
  // With the lock released a task may post again; the new item waits for the next drain.
  for (auto& task : batch) task();
}

}  // namespace quillon
