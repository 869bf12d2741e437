// The one FIFO from native code to the page: events and command replies, drained on the GTK
// thread in the order they were queued.
#pragma once

#include "core/engine/emitter.hpp"

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace quillon {

class PageChannel final : public Emitter {
 public:
  // Runs on the GTK thread while the channel is attached.
  using Task = std::function<void()>;
  using EventSink = std::function<void(const std::string& event, const std::string& payload_json)>;

  PageChannel() = default;
  ~PageChannel() override;
  PageChannel(const PageChannel&) = delete;
  PageChannel& operator=(const PageChannel&) = delete;

  // Any thread; never blocks on the GTK thread. A payload that is not valid JSON is dropped.
  // Events queued before attach() wait for it.
  void emit(std::string_view event, std::string payload_json) override;

  // Any thread: runs `task` on the GTK thread after everything queued before it.
  void post(Task task);

  // GTK thread, once the default main context runs: from now on items are drained there and
  // events go to `sink`.
  void attach(EventSink sink);

  // GTK thread: drops what is queued and everything posted later (the page is gone).
  void detach();

 private:
  void schedule_locked();
  static int drain_callback(void* self);  // gboolean(gpointer)
  void drain();

  std::mutex mutex_;
  std::deque<Task> queue_;
  EventSink sink_;  // GTK thread only
  bool attached_ = false;
  bool closed_ = false;
  bool scheduled_ = false;
  unsigned source_id_ = 0;
};

}  // namespace quillon
