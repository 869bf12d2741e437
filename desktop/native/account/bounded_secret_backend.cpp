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
constexpr const char* kStayedLocked = "the keyring stayed locked: its unlock prompt was dismissed";
constexpr const char* kNoKeyringMade = "no keyring was made: its prompt was dismissed";
constexpr const char* kPromptDismissed = "the keyring's prompt was dismissed";
constexpr const char* kStillInTheWay = "the keyring still asked for a prompt after it was answered";
constexpr const char* kStoppedWaiting = "the caller stopped waiting before the keyring's prompt";

using Presence = SecretServiceMemory::Presence;

// One call handed to its own thread: the waiting caller and the thread meet here.
template <class R>
struct Job {
  std::mutex mutex;
  std::condition_variable finished;
  bool probing = false;
  std::optional<R> result;
  CallCancel cancel;

  void finish(R answer) {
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

Presence presence_of(SecretServiceMemory& memory) {
  std::lock_guard lock(memory.mutex);
  return memory.presence;
}

Error no_service(const Status& probe) {
  return fail("{} ({})", kNoService, probe.error());
}

std::uint64_t prompts_answered(SecretServiceMemory& memory) {
  std::lock_guard lock(memory.mutex);
  return memory.prompts_answered;
}

// What a call fails with when the person dismissed the prompt of `kind`.
const char* dismissed(PromptStep::Kind kind) {
  switch (kind) {
    case PromptStep::Kind::unlock: return kStayedLocked;
    case PromptStep::Kind::create_keyring: return kNoKeyringMade;
    case PromptStep::Kind::answer: return kPromptDismissed;
  }
  return kPromptDismissed;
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
Result<T> BoundedSecretBackend::call(const Operation<T>& operation, const SecretCall& options,
                                     bool probe_again_when_silent) {
  const std::uint64_t made = options.made ? *options.made : prompt_mark();
  const Presence presence = presence_of(*memory_);
  if (presence == Presence::silent && !probe_again_when_silent) {
    // Answered at once; a service that has appeared since is found for a later call.
    probe_in_background();
    return Error{kNoService};
  }
  const std::uint64_t answered_before = prompts_answered(*memory_);
  // A save looks once more, as the first call of a run does.
  SecretAnswer<T> answer = bounded(operation, presence != Presence::answers);
  if (auto* step = std::get_if<PromptStep>(&answer)) {
    return through_prompt(operation, std::move(*step), answered_before, made, options.stop);
  }
  return std::get<Result<T>>(std::move(answer));
}

template <class T>
Result<T> BoundedSecretBackend::through_prompt(
    const Operation<T>& operation, PromptStep step, std::uint64_t answered_before,
    std::uint64_t made, const std::shared_ptr<const std::atomic<bool>>& stop) {
  // Held until the call has used what the person did, so that a call behind it sees the result.
  std::lock_guard one_prompt(memory_->prompt_mutex);
  {
    // The person said no to a prompt after this call was made: it does not ask again.
    std::lock_guard lock(memory_->mutex);
    if (memory_->prompts_dismissed > made) return Error{dismissed(memory_->last_dismissed)};
  }
  if (prompts_answered(*memory_) != answered_before) {
    // A prompt was answered while this call waited: what it needs may have changed.
    SecretAnswer<T> now = bounded(operation, false);
    auto* still = std::get_if<PromptStep>(&now);
    if (still == nullptr) return std::get<Result<T>>(std::move(now));
    step = std::move(*still);
  }
  if (stop && stop->load()) return Error{kStoppedWaiting};

  Result<bool> answered = calls_->prompt(step);
  {
    std::lock_guard lock(memory_->mutex);
    ++memory_->prompts_answered;
    if (answered && !*answered) {
      ++memory_->prompts_dismissed;
      memory_->last_dismissed = step.kind;
    }
  }
  if (!answered) return std::move(answered).take_error();
  if (!*answered) return Error{dismissed(step.kind)};
  SecretAnswer<T> after = bounded(operation, false);
  if (auto* again = std::get_if<PromptStep>(&after)) {
    // Locked again (or otherwise in the way) before the call could use the person's answer.
    return Error{again->kind == PromptStep::Kind::unlock ? kStayedLocked : kStillInTheWay};
  }
  return std::get<Result<T>>(std::move(after));
}

template <class T>
SecretAnswer<T> BoundedSecretBackend::bounded(const Operation<T>& operation, bool probing) {
  auto job = std::make_shared<Job<SecretAnswer<T>>>();
  job->probing = probing;
  try {
    std::thread([calls = calls_, memory = memory_, job, operation] {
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
          job->finish(Result<T>(no_service(present)));
          return;
        }
      }
      SecretAnswer<T> answer = operation(*calls, job->cancel);
      if (!std::holds_alternative<Result<T>>(answer) || std::get<Result<T>>(answer).ok()) {
        learn(*memory, Presence::answers);
      }
      job->finish(std::move(answer));
    }).detach();
  } catch (const std::system_error& error) {
    return Result<T>(fail("the Secret Service could not be asked: {}", error.what()));
  }

  std::unique_lock lock(job->mutex);
  if (job->finished.wait_for(lock, limit_, [&] { return job->result.has_value(); })) {
    return std::move(*job->result);
  }
  // No answer within the limit: the call is abandoned (it shows no prompt, so nothing the person
  // sees goes away), and a probe that has not answered by now has failed.
  if (job->probing) learn(*memory_, Presence::silent);
  lock.unlock();
  job->cancel.cancel();
  return Result<T>(fail("the Secret Service did not answer within {} ms", limit_.count()));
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

std::uint64_t BoundedSecretBackend::prompt_mark() {
  std::lock_guard lock(memory_->mutex);
  return memory_->prompts_dismissed;
}

Result<SecretBytes> BoundedSecretBackend::lookup(std::string_view service,
                                                 std::string_view account,
                                                 const SecretCall& options) {
  return call<SecretBytes>(
      [service = std::string(service), account = std::string(account)](SecretServiceCalls& calls,
                                                                        CallCancel& cancel) {
        return calls.lookup(service, account, cancel);
      },
      options, false);
}

Status BoundedSecretBackend::store(std::string_view service, std::string_view account,
                                   std::string_view value, const SecretCall& options) {
  // Its threads may outlive this call: they share a copy of the value, wiped when the last ends.
  auto secret = std::make_shared<SecretBytes>(value);
  return call<void>(
      [service = std::string(service), account = std::string(account), secret](
          SecretServiceCalls& calls, CallCancel& cancel) {
        return calls.store(service, account, secret->view(), cancel);
      },
      options, true);
}

Status BoundedSecretBackend::remove(std::string_view service, std::string_view account,
                                    const SecretCall& options) {
  return call<void>(
      [service = std::string(service), account = std::string(account)](SecretServiceCalls& calls,
                                                                        CallCancel& cancel) {
        return calls.remove(service, account, cancel);
      },
      options, false);
}

}  // namespace quillon
