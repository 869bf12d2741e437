// The one entry of the page's command calls.
//
// Threads: `invoke_handler` is called on the GTK main thread and returns at once. Synchronous
// commands run one at a time, in arrival order, on the dispatcher's command thread (a body may
// block there, e.g. joining an engine thread, without freezing the window). Asynchronous
// commands run as coroutines on a small io_context pool, concurrently with each other and with
// the synchronous ones. Every taken call is replied to exactly once, from the thread that ran it.
//
// The dispatcher never logs argument objects or replies: they carry keys and passwords.
#pragma once

#include "desktop/native/app/command_message.hpp"
#include "desktop/native/app/command_registry.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <optional>
#include <thread>
#include <vector>

namespace quillon {

struct DispatcherOptions {
  std::size_t async_threads = 2;  // threads of the asynchronous commands' pool (at least 1)
};

class Dispatcher {
 public:
  // Starts the command thread and the async pool. `registry` is complete by now.
  explicit Dispatcher(CommandRegistry registry, DispatcherOptions options = {});
  // Runs the synchronous commands already queued, then stops the async pool; a call whose
  // coroutine has not finished by then is rejected with "Command <name> was cancelled".
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Takes one command call. Unknown name, or a name whose body is not registered: returns false
  // and leaves `message` untouched (the shell rejects it with "Command <name> not found").
  // Otherwise moves the message out, queues the call and returns true; the reply comes later.
  // Any thread; never blocks on a command.
  bool invoke_handler(CommandMessage& message);

 private:
  using Guard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

  CommandRegistry registry_;
  boost::asio::io_context command_context_;
  boost::asio::io_context async_context_;
  std::optional<Guard> command_guard_;
  std::optional<Guard> async_guard_;
  std::thread command_thread_;
  std::vector<std::thread> async_threads_;
};

}  // namespace quillon
