/*
 * Runs a PulseAudio context on a threaded main loop and turns its asynchronous replies into
 * blocking calls. A request passes a query object as userdata; its callback fills the query on the
 * loop thread, sets `done` and signals, and `wait_for` re-tests the condition on the caller's
 * thread. The loop lock guards the query fields as well as the context, so a caller holds it from
 * before the request until it has read the result. Setup creates the context before the loop
 * thread starts, and teardown stops that thread before releasing the context.
 */
#include "core/audio/pulse/pulse_connection.hpp"

#include <pulse/rtclock.h>

#include <utility>

namespace quillon::pulse {
namespace {

struct Deadline {
  PulseConnection* connection;
  bool passed = false;
};

void on_deadline(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
  auto* deadline = static_cast<Deadline*>(userdata);
  deadline->passed = true;
  deadline->connection->signal();
}

// Passes on no state: the waiter woken by the signal reads the context's state itself, under the
// lock.
void on_context_state(pa_context*, void* userdata) {
  static_cast<PulseConnection*>(userdata)->signal();
}

struct InfoQuery {
  explicit InfoQuery(PulseConnection* c, bool sink = true) : connection(c), want_sink(sink) {}
  PulseConnection* connection;
  bool want_sink;
  bool done = false;
  bool found = false;
  std::string default_name;
  DeviceInfo info;
};

void on_server_info(pa_context*, const pa_server_info* info, void* userdata) {
  auto* query = static_cast<InfoQuery*>(userdata);
  if (info != nullptr && query->default_name.empty()) {
    const char* name = query->want_sink ? info->default_sink_name : info->default_source_name;
    if (name != nullptr) query->default_name = name;
  }
  query->done = true;
  query->connection->signal();
}

// A lookup by name calls this once with the entry and `eol` 0, then once more with a nonzero
// `eol`. Only that last call sets `done`; an error arrives as a negative `eol` with no entry
// before it, so `found` stays false.
template <class Info>
void on_device_info(pa_context*, const Info* info, int eol, void* userdata) {
  auto* query = static_cast<InfoQuery*>(userdata);
  if (eol == 0 && info != nullptr) {
    query->found = true;
    // The library owns `info` only for the length of this call, so the name is copied into a
    // string.
    query->info.name = info->name;
    query->info.sample_spec = info->sample_spec;
    query->info.channel_map = info->channel_map;
    return;
  }
  query->done = true;
  query->connection->signal();
}

}  // namespace

Result<std::shared_ptr<PulseConnection>> PulseConnection::connect(const std::string& app_name,
                                                                  std::chrono::milliseconds timeout) {
  std::shared_ptr<PulseConnection> connection(new PulseConnection());
  connection->loop_ = pa_threaded_mainloop_new();
  if (connection->loop_ == nullptr) return fail("could not create the PulseAudio main loop");
  ProplistPtr props(pa_proplist_new());
  pa_proplist_sets(props.get(), PA_PROP_APPLICATION_NAME, app_name.c_str());
  connection->context_ = pa_context_new_with_proplist(
      pa_threaded_mainloop_get_api(connection->loop_), app_name.c_str(), props.get());
  if (connection->context_ == nullptr) return fail("could not create the PulseAudio context");
  // Set while the loop thread does not exist yet, so no lock is needed and no state change can be
  // missed.
  pa_context_set_state_callback(connection->context_, on_context_state, connection.get());

  if (pa_threaded_mainloop_start(connection->loop_) < 0) {
    return fail("could not start the PulseAudio main loop");
  }
  connection->loop_started_ = true;

  // Declared after `connection`, so an early return unlocks before the destructor runs. The
  // destructor stops the loop, which must not happen with the lock held.
  Lock lock(*connection);
  if (pa_context_connect(connection->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return fail("PulseAudio connect failed: {}", connection->last_error());
  }
  pa_context* context = connection->context_;
  // A failed or terminated context also settles the wait, so a refused connection is reported at
  // once and not after the whole timeout.
  const bool settled = connection->wait_for(
      [context] {
        const pa_context_state_t state = pa_context_get_state(context);
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
      },
      timeout);
  // Tested before `settled`, so a context that became ready just as the deadline passed still
  // counts as connected.
  if (connection->ready()) return connection;
  if (!settled && PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
    return fail("PulseAudio connect timed out after {} ms", timeout.count());
  }
  return fail("PulseAudio connect failed: {}", connection->last_error());
}

// Also runs for a half-built connection when `connect` fails, hence the test before each step.
PulseConnection::~PulseConnection() {
  if (context_ != nullptr) {
    if (loop_started_) pa_threaded_mainloop_lock(loop_);
    // Disconnecting changes the context's state, which would otherwise call back into this object
    // during its destruction.
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    if (loop_started_) pa_threaded_mainloop_unlock(loop_);
  }
  // Called unlocked because it joins the loop thread, which needs the lock to finish. After it
  // nothing else runs on the loop, so the context can be released without the lock, before the
  // loop it was built on.
  if (loop_started_) pa_threaded_mainloop_stop(loop_);
  if (context_ != nullptr) pa_context_unref(context_);
  if (loop_ != nullptr) pa_threaded_mainloop_free(loop_);
}

PulseConnection::Lock::Lock(const PulseConnection& connection) noexcept : loop_(connection.loop_) {
  pa_threaded_mainloop_lock(loop_);
}

PulseConnection::Lock::~Lock() { pa_threaded_mainloop_unlock(loop_); }

// Sleeps in `pa_threaded_mainloop_wait`, which gives up the lock so that callbacks can run and
// takes it back before returning. A timer on the same loop provides the wake-up when no reply
// comes; 3000 ms becomes 3,000,000 µs on the library's clock.
bool PulseConnection::wait_for(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  Deadline deadline{this, false};
  const auto usec = static_cast<pa_usec_t>(std::chrono::microseconds(timeout).count());
  pa_time_event* event = pa_context_rttime_new(context_, pa_rtclock_now() + usec, on_deadline, &deadline);
  bool result = false;
  while (true) {
    // Comes before the deadline test, so a result that arrives together with the timeout is still
    // a success. Without a timer the condition is tested once and the wait given up, since nothing
    // would bound the sleep.
    if (done()) {
      result = true;
      break;
    }
    if (deadline.passed || event == nullptr || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) break;
    pa_threaded_mainloop_wait(loop_);
  }
  // The timer points at `deadline` on this stack frame, so it has to go before the function
  // returns.
  if (event != nullptr) pa_threaded_mainloop_get_api(loop_)->time_free(event);
  return result;
}

// The 0 means the callback does not wait for the woken thread to accept; `wait_for` never calls
// the matching accept function, so any other value would block the loop.
void PulseConnection::signal() noexcept { pa_threaded_mainloop_signal(loop_, 0); }

// True means only that the operation is no longer running, which includes a cancelled one; the
// outcome has to come from its callback.
bool PulseConnection::wait_operation(pa_operation* op, std::chrono::milliseconds timeout) {
  if (op == nullptr) return false;
  return wait_for([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; }, timeout);
}

bool PulseConnection::ready() const noexcept {
  return pa_context_get_state(context_) == PA_CONTEXT_READY;
}

std::string PulseConnection::last_error() const { return pa_strerror(pa_context_errno(context_)); }

Result<DeviceInfo> PulseConnection::default_sink() { return default_device(true); }
Result<DeviceInfo> PulseConnection::default_source() { return default_device(false); }

// Asks for the default's name first and then looks that name up. Each step has its own
// `kDefaultTimeout`, so the call can block for about 6 seconds in all.
Result<DeviceInfo> PulseConnection::default_device(bool sink) {
  Lock lock(*this);
  InfoQuery query(this, sink);
  OperationPtr op(pa_context_get_server_info(context_, on_server_info, &query));
  if (!op || !wait_for([&query] { return query.done; }, kDefaultTimeout)) {
    return fail("PulseAudio server info failed: {}", last_error());
  }
  if (query.default_name.empty()) return DeviceInfo{};

  const std::string name = std::move(query.default_name);
  // `want_sink` keeps its default here even for a source, because only `on_server_info` reads it.
  InfoQuery device(this);
  if (sink) {
    op.reset(pa_context_get_sink_info_by_name(context_, name.c_str(),
                                              on_device_info<pa_sink_info>, &device));
  } else {
    op.reset(pa_context_get_source_info_by_name(context_, name.c_str(),
                                                on_device_info<pa_source_info>, &device));
  }
  if (!op || !wait_for([&device] { return device.done; }, kDefaultTimeout)) {
    return fail("PulseAudio device info failed: {}", last_error());
  }
  // A default name the server cannot resolve (the device went away) counts as no default.
  if (!device.found) return DeviceInfo{};
  // A member of a local is not moved implicitly on return, so the move is spelled out.
  return std::move(device.info);
}

}  // namespace quillon::pulse
