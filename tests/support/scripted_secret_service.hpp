// A scripted Secret Service under the bounded store: a probe or a call answers at once, refuses,
// or never answers until it is abandoned (a hung service, whose main loop answers no property
// read either); its keyring may be locked or not made yet, and then the prompt that unlocks or
// makes it waits until the test answers it as the person would. Like KeePassXC, it may instead
// hold every call while locked until the person answers its own dialog (property reads answered
// meanwhile, unless told otherwise), and hand back a prompt for each new item or delete, which
// does the work when it completes. Besides its default collection it may have another, locked.
#pragma once

#include "desktop/native/account/bounded_secret_backend.hpp"
#include "desktop/native/account/secure_settings.hpp"
#include "tests/support/memory_secret_backend.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace quillon::test {

class ScriptedSecretService final : public SecretServiceCalls {
 public:
  enum class Answer { at_once, refusal, never };

  std::atomic<Answer> probe_answer{Answer::at_once};
  std::atomic<Answer> call_answer{Answer::at_once};
  // How the main loop answers a property read (the sign of life, the lock state) while a call
  // may be held; a service whose calls never answer answers no read either.
  std::atomic<Answer> read_answer{Answer::at_once};
  // How long a call takes before it answers as above (a busy daemon).
  std::atomic<std::chrono::milliseconds> call_delay{std::chrono::milliseconds(0)};
  std::atomic<bool> locked{false};
  std::atomic<bool> keyring_made{true};  // false: no default keyring yet, a save needs one made
  std::atomic<bool> other_locked{false};  // a second collection, never the default, is locked
  // While locked, a call waits until the person answers the keyring's own dialog
  // (answer_dialog): typed, it unlocks and the call goes on; closed, the call answers as if
  // nothing were stored.
  std::atomic<bool> holds_while_locked{false};
  // A save or delete answers with a prompt; the item is made or deleted when it completes.
  std::atomic<bool> prompts_for_changes{false};
  std::atomic<int> probes{0};
  std::atomic<int> calls{0};
  std::atomic<int> abandoned{0};
  std::atomic<int> unlocks{0};   // unlock steps asked for, with or without a prompt
  std::atomic<int> creates{0};   // keyring-making steps asked for
  std::atomic<int> prompts_shown{0};
  std::atomic<int> prompts_open{0};
  std::atomic<int> most_prompts_open{0};
  std::atomic<int> reads{0};      // sign-of-life reads asked
  std::atomic<int> reads_answered{0};
  std::atomic<int> held{0};      // calls held for the dialog so far
  std::atomic<int> held_open{0};
  std::atomic<int> saves{0};     // saves and deletes that reached the keyring
  std::atomic<int> deletes{0};

  inline static const PromptStep kHandedBack{PromptStep::Kind::answer,
                                             {"/org/freedesktop/secrets/prompt/p1"}};

  inline static const PromptStep kUnlock{PromptStep::Kind::unlock,
                                         {"/org/freedesktop/secrets/collection/login"}};
  inline static const std::string kOther = "/org/freedesktop/secrets/collection/other";

  Status probe(CallCancel& cancel) override {
    ++probes;
    return answer(probe_answer, cancel, "The name org.freedesktop.secrets was not provided");
  }
  Status alive(CallCancel& cancel) override {
    ++reads;
    if (Status s = read_answer_of(cancel); !s) return s;
    ++reads_answered;
    return {};
  }
  Result<KeyringLocks> locks(CallCancel& cancel) override {
    if (Status s = read_answer_of(cancel); !s) return std::move(s).take_error();
    KeyringLocks now;
    if (keyring_made) {
      now.default_collection = kUnlock.paths.front();
      if (locked) now.locked.push_back(now.default_collection);
    }
    if (other_locked) now.locked.push_back(kOther);
    return now;
  }
  SecretAnswer<SecretBytes> lookup(std::string_view service, std::string_view account,
                                   CallCancel& cancel) override {
    ++calls;
    if (Status s = call_answer_of(cancel); !s) return Result<SecretBytes>(std::move(s).take_error());
    if (auto typed = hold_while_locked(cancel); typed && !*typed) {
      return Result<SecretBytes>(Error{"no entry"});
    }
    if (locked) return kUnlock;
    return store_.lookup(service, account);
  }
  SecretAnswer<void> store(std::string_view service, std::string_view account,
                           std::string_view value, CallCancel& cancel) override {
    ++calls;
    if (Status s = call_answer_of(cancel); !s) return s;
    if (!keyring_made) return PromptStep{PromptStep::Kind::create_keyring, {}};
    hold_while_locked(cancel);
    if (locked) return kUnlock;
    ++saves;
    if (prompts_for_changes) {
      std::lock_guard lock(mutex_);
      change_ = [this, service = std::string(service), account = std::string(account),
                 value = std::string(value)] { return store_.store(service, account, value); };
      return kHandedBack;
    }
    return store_.store(service, account, value);
  }
  SecretAnswer<void> remove(std::string_view service, std::string_view account,
                            CallCancel& cancel) override {
    ++calls;
    if (Status s = call_answer_of(cancel); !s) return s;
    if (auto typed = hold_while_locked(cancel); typed && !*typed) return Status(Error{"no entry"});
    if (locked) return kUnlock;
    ++deletes;
    if (prompts_for_changes) {
      if (auto there = store_.lookup(service, account); !there) return Status(std::move(there).take_error());
      std::lock_guard lock(mutex_);
      change_ = [this, service = std::string(service), account = std::string(account)] {
        return store_.remove(service, account);
      };
      return kHandedBack;
    }
    return store_.remove(service, account);
  }
  // The prompt stays until the test answers it: nothing here can withdraw it. A step that
  // nothing stands in the way of any more completes without one.
  Result<bool> prompt(const PromptStep& step) override {
    const bool unlocking = step.kind == PromptStep::Kind::unlock;
    const bool handed_back = step.kind == PromptStep::Kind::answer;
    if (unlocking) {
      ++unlocks;
      EXPECT_EQ(step.paths, kUnlock.paths);
      if (!locked) return true;
    } else if (handed_back) {
      EXPECT_EQ(step.paths, kHandedBack.paths);
    } else {
      ++creates;
      EXPECT_EQ(step.kind, PromptStep::Kind::create_keyring);
      if (keyring_made) return true;
    }
    ++prompts_shown;
    const int open = ++prompts_open;
    for (int most = most_prompts_open; open > most && !most_prompts_open.compare_exchange_weak(most, open);) {
    }
    std::optional<bool> typed;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return prompt_answer_.has_value() || released_; });
      typed = std::exchange(prompt_answer_, std::nullopt);
    }
    --prompts_open;
    std::function<Status()> change;
    if (handed_back) {
      std::lock_guard lock(mutex_);
      change = std::exchange(change_, nullptr);
    }
    if (typed.value_or(false)) {
      if (unlocking) {
        locked = false;
      } else if (handed_back) {
        if (!change) return fail("no call waits for this prompt");
        if (Status done = change(); !done) return std::move(done).take_error();
      } else {
        keyring_made = true;
      }
    }
    return typed.value_or(false);
  }

  // The person answers the keyring's own dialog, which every held call waits for: the password
  // (true: unlocked) or closed (false).
  void answer_dialog(bool typed) {
    std::lock_guard lock(mutex_);
    if (typed) locked = false;
    dialog_typed_ = typed;
    ++dialog_answers_;
    changed_.notify_all();
  }

  // The person answers the open prompt: the password (true) or a dismissal (false).
  void answer_prompt(bool typed) {
    std::lock_guard lock(mutex_);
    prompt_answer_ = typed;
    changed_.notify_all();
  }

  // Ends every wait that was never abandoned (a background probe, an open prompt), so that its
  // thread can end.
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  Status read_answer_of(CallCancel& cancel) {
    const Answer how = call_answer == Answer::never ? Answer::never : read_answer.load();
    return answer(how, cancel, "refused", false);
  }

  Status call_answer_of(CallCancel& cancel) {
    if (const auto delay = call_delay.load(); delay.count() > 0) std::this_thread::sleep_for(delay);
    return answer(call_answer, cancel, "refused");
  }

  // While the keyring is locked and holds calls: the person's answer to its dialog, or nothing
  // when the call was abandoned or the service released. No answer when nothing was held.
  std::optional<bool> hold_while_locked(CallCancel& cancel) {
    if (!holds_while_locked || !locked) return std::nullopt;
    ++held;
    ++held_open;
    auto cancelled = std::make_shared<bool>(false);
    cancel.set_hook([this, cancelled] {
      std::lock_guard lock(mutex_);
      *cancelled = true;
      changed_.notify_all();
    });
    std::optional<bool> typed;
    {
      std::unique_lock lock(mutex_);
      const int before = dialog_answers_;
      changed_.wait(lock, [&] { return dialog_answers_ != before || *cancelled || released_; });
      if (dialog_answers_ != before) typed = dialog_typed_;
    }
    cancel.clear_hook();
    --held_open;
    if (*cancelled) ++abandoned;
    return typed;
  }

  // `counted`: an abandoned wait counts in `abandoned` (a property read's does not).
  Status answer(Answer how, CallCancel& cancel, const char* refusal, bool counted = true) {
    if (how == Answer::at_once) return {};
    if (how == Answer::refusal) return Error{refusal};
    auto cancelled = std::make_shared<bool>(false);
    cancel.set_hook([this, cancelled] {
      std::lock_guard lock(mutex_);
      *cancelled = true;
      changed_.notify_all();
    });
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return *cancelled || released_; });
    }
    cancel.clear_hook();
    if (*cancelled && counted) ++abandoned;
    return Error{"Operation was cancelled"};
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool released_ = false;
  std::optional<bool> prompt_answer_;
  int dialog_answers_ = 0;
  bool dialog_typed_ = false;
  std::function<Status()> change_;  // what the handed-back prompt does when it completes
  MemorySecretBackend store_;
};

// The bounded store over a scripted service whose keyring holds `value` under the secure setting
// `key` and is locked. Its calls may take 30 s, far beyond any delay of a loaded machine.
struct LockedScriptedKeyring {
  std::shared_ptr<ScriptedSecretService> service = std::make_shared<ScriptedSecretService>();
  std::shared_ptr<BoundedSecretBackend> store = std::make_shared<BoundedSecretBackend>(
      service, std::make_shared<SecretServiceMemory>(), std::chrono::seconds(30));

  LockedScriptedKeyring(const std::string& key, const std::string& value) {
    EXPECT_TRUE(set_secure_setting(*store, key, value).ok());
    service->locked = true;
  }
};

}  // namespace quillon::test
