#include "desktop/native/account/bounded_secret_backend.hpp"

#include <condition_variable>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace quillon {
namespace {

constexpr const char* kNoService = "no Secret Service answers on the session bus";

using Presence = SecretServiceMemory::Presence;

// One call handed to its own thread: the waiting caller and the thread meet here.
template <class T>
struct Job {
  std::mutex mutex;
  std::condition_variable finished;
  bool probing = false;
  std::optional<Result<T>> result;
  CallCancel cancel;

  void finish(Result<T> answer) {
    {
      std::lock_guard lock(mutex);
      result.emplace(std::move(answer));
    }
    finished.notify_all();
  }
};

void learn(SecretServiceMemory& memory, Presence presence) {
  std::lock_guard lock(memory.mutex);
  memory.presence = presence;
}

}  // namespace

void CallCancel::cancel() {
  std::lock_guard lock(mutex_);
  cancelled_ = true;
  if (hook_) hook_();
}

void CallCancel::set_hook(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
  if (cancelled_ && hook_) hook_();
}

void CallCancel::clear_hook() {
  std::lock_guard lock(mutex_);
  hook_ = nullptr;
}

BoundedSecretBackend::BoundedSecretBackend(std::shared_ptr<SecretServiceCalls> calls,
                                           std::shared_ptr<SecretServiceMemory> memory,
                                           std::chrono::milliseconds limit)
    : calls_(std::move(calls)), memory_(std::move(memory)), limit_(limit) {}

template <class T>
Result<T> BoundedSecretBackend::call(Operation<T> operation) {
  Presence presence = Presence::unknown;
  {
    std::lock_guard lock(memory_->mutex);
    presence = memory_->presence;
  }
  if (presence == Presence::silent) {
    // Answered at once; a service that has appeared since is found for a later call.
    probe_in_background();
    return Error{kNoService};
  }

  auto job = std::make_shared<Job<T>>();
  job->probing = presence == Presence::unknown;
  try {
    std::thread([calls = calls_, memory = memory_, job, operation = std::move(operation)] {
      if (job->probing) {
        Status present = calls->probe(job->cancel);
        {
          // Under the job's lock, so that a caller that gave up while the probe ran learns
          // first and this late answer last.
          std::lock_guard lock(job->mutex);
          job->probing = false;
          learn(*memory, present.ok() ? Presence::answers : Presence::silent);
        }
        if (!present) {
          job->finish(fail("{} ({})", kNoService, present.error()));
          return;
        }
      }
      Result<T> answer = operation(*calls, job->cancel);
      if (answer.ok()) learn(*memory, Presence::answers);
      job->finish(std::move(answer));
    }).detach();
  } catch (const std::system_error& error) {
    return fail("the Secret Service could not be asked: {}", error.what());
  }

  std::unique_lock lock(job->mutex);
  if (job->finished.wait_for(lock, limit_, [&] { return job->result.has_value(); })) {
    return std::move(*job->result);
  }
  // No answer within the limit: the service (or a prompt it shows) is abandoned, and a probe
  // that has not answered yet means none answers.
  if (job->probing) learn(*memory_, Presence::silent);
  lock.unlock();
  job->cancel.cancel();
  return fail("the Secret Service did not answer within {} ms", limit_.count());
}

void BoundedSecretBackend::probe_in_background() {
  {
    std::lock_guard lock(memory_->mutex);
    if (memory_->background_probe) return;
    memory_->background_probe = true;
  }
  try {
    std::thread([calls = calls_, memory = memory_] {
      CallCancel never;
      const Status present = calls->probe(never);
      std::lock_guard lock(memory->mutex);
      memory->background_probe = false;
      if (present.ok()) memory->presence = Presence::answers;
    }).detach();
  } catch (const std::system_error&) {
    std::lock_guard lock(memory_->mutex);
    memory_->background_probe = false;
  }
}

Result<SecretBytes> BoundedSecretBackend::lookup(std::string_view service,
                                                 std::string_view account) {
  return call<SecretBytes>([service = std::string(service), account = std::string(account)](
                               SecretServiceCalls& calls, CallCancel& cancel) {
    return calls.lookup(service, account, cancel);
  });
}

Status BoundedSecretBackend::store(std::string_view service, std::string_view account,
                                   std::string_view value) {
  // The thread may outlive this call: it keeps its own copy of the value, wiped when it ends.
  auto secret = std::make_shared<SecretBytes>(value);
  return call<void>([service = std::string(service), account = std::string(account), secret](
                        SecretServiceCalls& calls, CallCancel& cancel) {
    return calls.store(service, account, secret->view(), cancel);
  });
}

Status BoundedSecretBackend::remove(std::string_view service, std::string_view account) {
  return call<void>([service = std::string(service), account = std::string(account)](
                        SecretServiceCalls& calls, CallCancel& cancel) {
    return calls.remove(service, account, cancel);
  });
}

}  // namespace quillon
