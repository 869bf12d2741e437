#include "desktop/native/account/bounded_secret_backend.hpp"

#include <algorithm>
#include <condition_variable>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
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

// Whether the Secret Service's main loop still answers, asked on a thread of its own while a
// call waits: null when no thread could be had.
std::shared_ptr<Job<Status>> ask_alive(const std::shared_ptr<SecretServiceCalls>& calls) {
  auto job = std::make_shared<Job<Status>>();
  try {
    std::thread([calls, job] { job->finish(calls->alive(job->cancel)); }).detach();
  } catch (const std::system_error&) {
    return nullptr;
  }
  return job;
}

// A sign-of-life read's answer so far: true once the service has answered it.
bool alive_answered(const std::shared_ptr<Job<Status>>& check) {
  if (!check) return false;
  std::lock_guard lock(check->mutex);
  return check->result.has_value() && check->result->ok();
}

// Waits for `job`'s answer without limit for as long as the service's main loop answers: a
// sign-of-life read is asked afresh each `limit` period, so that a service that stops answering
// in the middle of a long wait is not waited for longer than one that never answered. False,
// with no answer, at the first read that went unanswered within its period.
template <class R>
bool wait_while_alive(const std::shared_ptr<SecretServiceCalls>& calls,
                      std::chrono::milliseconds limit, Job<R>& job) {
  const auto answer_came = [&] { return job.result.has_value(); };
  for (;;) {
    const std::shared_ptr<Job<Status>> check = ask_alive(calls);
    bool came = false;
    {
      std::unique_lock lock(job.mutex);
      came = job.finished.wait_until(lock, std::chrono::steady_clock::now() + limit, answer_came);
    }
    if (check) check->cancel.cancel();
    if (came) return true;
    if (!alive_answered(check)) {
      std::lock_guard lock(job.mutex);
      return job.result.has_value();
    }
  }
}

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

Error no_answer_within(std::chrono::milliseconds limit) {
  return fail("the Secret Service did not answer within {} ms", limit.count());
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

bool key_collection_locked(const KeyringLocks& before, const KeyringLocks& now) {
  const auto locked_now = [&](const std::string& path) {
    return std::find(now.locked.begin(), now.locked.end(), path) != now.locked.end();
  };
  if (!now.default_collection.empty()) return locked_now(now.default_collection);
  return std::any_of(before.locked.begin(), before.locked.end(), locked_now);
}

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
  Passage passage;
  passage.made = options.made ? *options.made : prompt_mark();
  passage.stop = options.stop;
  const Presence presence = presence_of(*memory_);
  if (presence == Presence::silent && !probe_again_when_silent) {
    // Answered at once; a service that has appeared since is found for a later call.
    probe_in_background();
    return Error{kNoService};
  }
  passage.answered_before = prompts_answered(*memory_);
  // A save looks once more, as the first call of a run does.
  SecretAnswer<T> answer = bounded(operation, presence != Presence::answers, &passage);
  if (auto* step = std::get_if<PromptStep>(&answer)) {
    return through_prompt(operation, std::move(*step), passage);
  }
  return std::get<Result<T>>(std::move(answer));
}

std::optional<Error> BoundedSecretBackend::take_turn(Passage& passage) {
  if (!passage.turn.owns_lock()) passage.turn = std::unique_lock(memory_->prompt_mutex);
  // The person said no to a prompt after this call was made: it does not ask again.
  std::lock_guard lock(memory_->mutex);
  if (memory_->prompts_dismissed > passage.made) return Error{dismissed(memory_->last_dismissed)};
  return std::nullopt;
}

void BoundedSecretBackend::record_prompt(bool was_dismissed, PromptStep::Kind kind) {
  std::lock_guard lock(memory_->mutex);
  ++memory_->prompts_answered;
  if (was_dismissed) {
    ++memory_->prompts_dismissed;
    memory_->last_dismissed = kind;
  }
}

template <class T>
Result<T> BoundedSecretBackend::through_prompt(const Operation<T>& operation, PromptStep step,
                                               Passage& passage) {
  // The turn is held until the call has used what the person did, so that a call behind it sees
  // the result.
  if (auto answer = take_turn(passage)) return std::move(*answer);
  if (step.kind != PromptStep::Kind::answer &&
      prompts_answered(*memory_) != passage.answered_before) {
    // A prompt was answered while this call waited: what it needs may have changed. (A prompt
    // the service handed back is the call's own end, and is shown whatever happened meanwhile.)
    SecretAnswer<T> now = bounded(operation, false, &passage);
    auto* still = std::get_if<PromptStep>(&now);
    if (still == nullptr) return std::get<Result<T>>(std::move(now));
    step = std::move(*still);
  }
  std::vector<PromptStep::Kind> shown;
  for (;;) {
    if (passage.stop && passage.stop->load()) return Error{kStoppedWaiting};
    Result<bool> answered = prompt_while_alive(step);
    record_prompt(answered && !*answered, step.kind);
    if (!answered) return std::move(answered).take_error();
    if (!*answered) return Error{dismissed(step.kind)};
    if constexpr (std::is_void_v<T>) {
      // The prompts the service handed back for this call were its end: the save or delete is
      // done, and sending it again would only ask the person again.
      if (step.kind == PromptStep::Kind::answer) return Result<T>();
    }
    shown.push_back(step.kind);
    SecretAnswer<T> after = bounded(operation, false, &passage);
    auto* next = std::get_if<PromptStep>(&after);
    if (next == nullptr) return std::get<Result<T>>(std::move(after));
    if (std::find(shown.begin(), shown.end(), next->kind) != shown.end()) {
      // Locked again (or otherwise in the way) before the call could use the person's answer.
      return Error{next->kind == PromptStep::Kind::unlock ? kStayedLocked : kStillInTheWay};
    }
    // Another step: after an unlock, the prompt a keyring hands back for every new item.
    step = std::move(*next);
  }
}

template <class T>
SecretAnswer<T> BoundedSecretBackend::bounded(const Operation<T>& operation, bool probing,
                                              Passage* passage) {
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

  const auto sent = std::chrono::steady_clock::now();
  const auto answer_came = [&] { return job->result.has_value(); };
  std::unique_lock lock(job->mutex);
  if (job->finished.wait_until(lock, sent + limit_ / 2, answer_came)) return std::move(*job->result);
  // Halfway and no answer: whether the service's main loop still answers tells a call it holds
  // for the person from a service that has stopped answering.
  std::shared_ptr<Job<Status>> check;
  if (passage != nullptr && !job->probing) {
    lock.unlock();
    check = ask_alive(calls_);
    lock.lock();
  }
  const bool in_time = job->finished.wait_until(lock, sent + limit_, answer_came);
  if (check) check->cancel.cancel();
  if (in_time) return std::move(*job->result);
  if (job->probing || !alive_answered(check)) {
    // No answer within the limit: the call is abandoned (it shows no prompt, so nothing the
    // person sees goes away), and a probe that has not answered by now has failed.
    if (job->probing) learn(*memory_, Presence::silent);
    lock.unlock();
    job->cancel.cancel();
    return Result<T>(no_answer_within(limit_));
  }
  lock.unlock();

  // The service holds the call for the person (to unlock the keyring, to allow access): it is
  // waited for as a prompt is, in this call's turn, and never withdrawn while the service's main
  // loop answers. What is locked as the wait begins tells, afterwards, whether the person's
  // answer left the key's collection locked.
  const auto locks_now = [this]() -> std::optional<KeyringLocks> {
    SecretAnswer<KeyringLocks> now = bounded<KeyringLocks>(
        [](SecretServiceCalls& calls, CallCancel& cancel) {
          return SecretAnswer<KeyringLocks>(calls.locks(cancel));
        },
        false, nullptr);
    auto* read = std::get_if<Result<KeyringLocks>>(&now);
    if (read == nullptr || !read->ok()) return std::nullopt;
    return std::move(**read);
  };
  const KeyringLocks before = locks_now().value_or(KeyringLocks{});
  if (auto answer = take_turn(*passage)) {
    job->cancel.cancel();
    return Result<T>(std::move(*answer));
  }
  if (!wait_while_alive(calls_, limit_, *job)) {
    job->cancel.cancel();
    return Result<T>(no_answer_within(limit_));
  }
  lock.lock();
  SecretAnswer<T> answer = std::move(*job->result);
  lock.unlock();
  const auto* result = std::get_if<Result<T>>(&answer);
  bool stayed_locked = false;
  if (result == nullptr || !result->ok()) {
    // A keyring whose dialog the person closed answers as if nothing were there; with the key's
    // collection still locked, that is the person's no, not the call's answer.
    const std::optional<KeyringLocks> after = locks_now();
    stayed_locked = after.has_value() && key_collection_locked(before, *after);
  }
  record_prompt(stayed_locked, PromptStep::Kind::unlock);
  if (stayed_locked) return Result<T>(Error{kStayedLocked});
  return answer;
}

Result<bool> BoundedSecretBackend::prompt_while_alive(const PromptStep& step) {
  auto job = std::make_shared<Job<Result<bool>>>();
  try {
    std::thread([calls = calls_, job, step] { job->finish(calls->prompt(step)); }).detach();
  } catch (const std::system_error& error) {
    return fail("the Secret Service could not be asked: {}", error.what());
  }
  // A service that stops answering is not a person: the prompt is left to it (never withdrawn,
  // which would take some keyring daemons down), and the call fails as one it did not answer.
  if (!wait_while_alive(calls_, limit_, *job)) return no_answer_within(limit_);
  std::lock_guard lock(job->mutex);
  return std::move(*job->result);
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
