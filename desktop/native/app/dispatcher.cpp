/*
 * Moves each command call off the caller's thread and routes its outcome back through the call's
 * reply function. invoke_handler looks the name up, packs the reply into a ReplyOnce and queues
 * the work on one of two io_contexts, chosen by the command's kind. Queued work holds a plain
 * pointer into registry_, so the registry must not change after construction and must outlive both
 * contexts; its place as first member ensures the latter.
 */
#include "desktop/native/app/dispatcher.hpp"

#include "core/util/log.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <fmt/format.h>
#include <pthread.h>

#include <exception>
#include <functional>
#include <string>
#include <utility>

namespace quillon {

namespace {

// Holds a call's reply channel and guarantees one reply: when the call is dropped unanswered
// (its task destroyed at shutdown), the destructor rejects it.
class ReplyOnce {
 public:
  ReplyOnce(std::string name, std::function<void(CommandOutcome)> reply)
      : name_(std::move(name)), reply_(std::move(reply)) {}
  // A moved-from std::function may still hold its target, so the source is emptied explicitly.
  // Otherwise its destructor would reject a call that now belongs to the new object.
  ReplyOnce(ReplyOnce&& other) noexcept
      : name_(std::move(other.name_)), reply_(std::exchange(other.reply_, nullptr)) {}
  ReplyOnce& operator=(ReplyOnce&&) = delete;
  ReplyOnce(const ReplyOnce&) = delete;
  ReplyOnce& operator=(const ReplyOnce&) = delete;
  ~ReplyOnce() {
    if (reply_) {
      try {
        send(reject_with(fmt::format("Command {} was cancelled", name_)));
      } catch (...) {
        // The shell's reply channel is gone; nothing left to tell.
      }
    }
  }

  // Empties reply_ before calling it, so a second send does nothing, and a reply that throws is
  // not followed by a rejection from the destructor.
  void send(CommandOutcome outcome) {
    auto reply = std::exchange(reply_, nullptr);
    if (reply) reply(std::move(outcome));
  }

  [[nodiscard]] const std::string& name() const { return name_; }

 private:
  std::string name_;
  std::function<void(CommandOutcome)> reply_;
};

// A body that throws is answered with an error instead of taking its thread down.
CommandOutcome failed_with(const std::string& name, const char* what) {
  log::error("Command {} failed with an exception", name);
  return reject_with(fmt::format("Command {} failed: {}", name, what));
}

CommandOutcome run_sync_guarded(const CommandHandlers& handlers, const std::string& name,
                                const nlohmann::json& args) {
  try {
    return handlers.run_sync(args);
  } catch (const std::exception& e) {
    return failed_with(name, e.what());
  } catch (...) {
    return failed_with(name, "unknown exception");
  }
}

// The parameters are taken by value so that they live in the coroutine frame. Destroying a
// suspended frame therefore destroys `reply`, which sends the cancellation.
boost::asio::awaitable<void> run_async_guarded(const CommandHandlers* handlers, ReplyOnce reply,
                                               nlohmann::json args) {
  CommandOutcome outcome;
  try {
    outcome = co_await handlers->run_async(std::move(args));
  } catch (const std::exception& e) {
    outcome = failed_with(reply.name(), e.what());
  } catch (...) {
    outcome = failed_with(reply.name(), "unknown exception");
  }
  reply.send(std::move(outcome));
}

// Linux allows 15 characters plus the terminator; a longer name is refused, and the result is
// ignored here.
void name_thread(std::thread& thread, const char* name) {
  pthread_setname_np(thread.native_handle(), name);  // best effort, for debuggers only
}

}  // namespace

Dispatcher::Dispatcher(CommandRegistry registry, DispatcherOptions options)
    : registry_(std::move(registry)),
      async_context_(static_cast<int>(options.async_threads == 0 ? 1 : options.async_threads)),
      command_guard_(boost::asio::make_work_guard(command_context_)),
      async_guard_(boost::asio::make_work_guard(async_context_)) {
  // Threads start only once both work guards exist: run() on a context with no work and no guard
  // would return at once and end its thread. A single thread on this context is what keeps
  // synchronous commands in arrival order.
  command_thread_ = std::thread([this] { command_context_.run(); });
  name_thread(command_thread_, "quillon-cmd");
  const std::size_t threads = options.async_threads == 0 ? 1 : options.async_threads;
  for (std::size_t i = 0; i < threads; ++i) {
    async_threads_.emplace_back([this] { async_context_.run(); });
    name_thread(async_threads_.back(), "quillon-async");
  }
}

Dispatcher::~Dispatcher() {
  // Without its guard, run() returns once the queue is empty, so the join waits for every queued
  // synchronous command. The async pool keeps running meanwhile, which gives its coroutines time
  // to finish.
  command_guard_.reset();
  command_thread_.join();
  async_guard_.reset();
  // Dropping the guard alone would wait for all coroutines to end. stop() lets a step already
  // running complete, then the threads return.
  async_context_.stop();
  for (auto& thread : async_threads_) thread.join();
  // Destroying the contexts (members) destroys unfinished tasks; their ReplyOnce rejects them.
}

bool Dispatcher::invoke_handler(CommandMessage& message) {
  const CommandHandlers* handlers = registry_.find(message.name);
  if (handlers == nullptr) return false;

  ReplyOnce reply(std::move(message.name), std::move(message.reply));
  nlohmann::json args = std::move(message.args);
  // Clears what the moves left behind, so the caller's message keeps no part of the call.
  message = CommandMessage{};

  if (handlers->spec->kind == CommandKind::async) {
    boost::asio::co_spawn(async_context_,
                          run_async_guarded(handlers, std::move(reply), std::move(args)),
                          boost::asio::detached);
  } else {
    // The lambda is mutable because send() empties the captured reply. The command may run and
    // answer on its own thread before invoke_handler returns.
    boost::asio::post(command_context_,
                      [handlers, reply = std::move(reply), args = std::move(args)]() mutable {
                        reply.send(run_sync_guarded(*handlers, reply.name(), args));
                      });
  }
  return true;
}

}  // namespace quillon
