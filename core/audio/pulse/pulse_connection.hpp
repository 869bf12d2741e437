// PulseConnection: one client connection to the PulseAudio server (or PipeWire's pulse server),
// driven by its own threaded main loop.
//
// Threads: the main loop runs its own thread; every PulseAudio callback (stream writes and reads,
// state changes, operation results) runs there with the loop lock held. Control code on other
// threads takes the lock through `Lock` before touching any pa_* object of this connection, and
// waits for callbacks with `wait_for`. Never take `Lock` or call `wait_for` from a callback, and
// never destroy a connection from its own loop thread.
//
// Which server: the library's usual rules (PULSE_SERVER, then the XDG_RUNTIME_DIR socket). No
// daemon is spawned: a missing server is an error, not a side effect.
#pragma once

#include <pulse/pulseaudio.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/util/result.hpp"

namespace quillon::pulse {

// RAII for the reference-counted pa_* handles. A stream is disconnected by its owner (under the
// loop lock) before its last reference goes.
struct OperationUnref {
  void operator()(pa_operation* op) const noexcept { pa_operation_unref(op); }
};
struct StreamUnref {
  void operator()(pa_stream* stream) const noexcept { pa_stream_unref(stream); }
};
struct ProplistFree {
  void operator()(pa_proplist* list) const noexcept { pa_proplist_free(list); }
};
using OperationPtr = std::unique_ptr<pa_operation, OperationUnref>;
using StreamPtr = std::unique_ptr<pa_stream, StreamUnref>;
using ProplistPtr = std::unique_ptr<pa_proplist, ProplistFree>;

// What the server says about one sink or source.
struct DeviceInfo {
  std::string name;
  pa_sample_spec sample_spec{};
  pa_channel_map channel_map{};
};

class PulseConnection {
 public:
  static constexpr std::chrono::milliseconds kDefaultTimeout{3000};

  // Starts a main loop, connects to the server and waits until the context is ready. Fails with
  // the server's reason, or "timed out" after `timeout`. `app_name` is what the server shows.
  static Result<std::shared_ptr<PulseConnection>> connect(
      const std::string& app_name, std::chrono::milliseconds timeout = kDefaultTimeout);

  ~PulseConnection();
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  // Holds the loop lock: no callback of this connection runs meanwhile. Not recursive.
  class Lock {
   public:
    explicit Lock(const PulseConnection& connection) noexcept;
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* loop_;
  };

  // With the lock held: waits until `done()` is true, re-testing it each time a callback calls
  // `signal()` (every callback installed through this class does). False when `timeout` passed
  // first or the connection failed.
  bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds timeout);

  // With the lock held, from a callback: wakes the waiters of `wait_for`.
  void signal() noexcept;

  // With the lock held: waits for `op` to leave the running state (bounded by `timeout`).
  bool wait_operation(pa_operation* op, std::chrono::milliseconds timeout = kDefaultTimeout);

  // The default sink's or source's name and format; an empty name when the server has none set.
  // Take no lock: they lock and wait themselves.
  Result<DeviceInfo> default_sink();
  Result<DeviceInfo> default_source();

  // With the lock held: true while the context is ready.
  [[nodiscard]] bool ready() const noexcept;

  // With the lock held: the context's last error as text.
  [[nodiscard]] std::string last_error() const;

  [[nodiscard]] pa_context* context() const noexcept { return context_; }
  [[nodiscard]] pa_threaded_mainloop* loop() const noexcept { return loop_; }

 private:
  PulseConnection() = default;
  Result<DeviceInfo> default_device(bool sink);

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  bool loop_started_ = false;
};

}  // namespace quillon::pulse
