// A scripted Secret Service under the bounded store: a probe or a call answers at once, refuses,
// or never answers until it is abandoned (a hung service); its keyring may be locked or not made
// yet, and then the prompt that unlocks or makes it waits until the test answers it as the
// person would.
#pragma once

#include "desktop/native/account/bounded_secret_backend.hpp"
#include "desktop/native/account/secure_settings.hpp"
#include "tests/support/memory_secret_backend.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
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
  // How long a call takes before it answers as above (a busy daemon).
  std::atomic<std::chrono::milliseconds> call_delay{std::chrono::milliseconds(0)};
  std::atomic<bool> locked{false};
  std::atomic<bool> keyring_made{true};  // false: no default keyring yet, a save needs one made
  std::atomic<int> probes{0};
  std::atomic<int> calls{0};
  std::atomic<int> abandoned{0};
  std::atomic<int> unlocks{0};   // unlock steps asked for, with or without a prompt
  std::atomic<int> creates{0};   // keyring-making steps asked for
  std::atomic<int> prompts_shown{0};
  std::atomic<int> prompts_open{0};
  std::atomic<int> most_prompts_open{0};

  inline static const PromptStep kUnlock{PromptStep::Kind::unlock,
                                         {"/org/freedesktop/secrets/collection/login"}};

  Status probe(CallCancel& cancel) override {
    ++probes;
    return answer(probe_answer, cancel, "The name org.freedesktop.secrets was not provided");
  }
  SecretAnswer<SecretBytes> lookup(std::string_view service, std::string_view account,
                                   CallCancel& cancel) override {
    ++calls;
    if (Status s = call_answer_of(cancel); !s) return Result<SecretBytes>(std::move(s).take_error());
    if (locked) return kUnlock;
    return store_.lookup(service, account);
  }
  SecretAnswer<void> store(std::string_view service, std::string_view account,
                           std::string_view value, CallCancel& cancel) override {
    ++calls;
    if (Status s = call_answer_of(cancel); !s) return s;
    if (!keyring_made) return PromptStep{PromptStep::Kind::create_keyring, {}};
    if (locked) return kUnlock;
    return store_.store(service, account, value);
  }
  SecretAnswer<void> remove(std::string_view service, std::string_view account,
                            CallCancel& cancel) override {
    ++calls;
    if (Status s = call_answer_of(cancel); !s) return s;
    if (locked) return kUnlock;
    return store_.remove(service, account);
  }
  // The prompt stays until the test answers it: nothing here can withdraw it. A step that
  // nothing stands in the way of any more completes without one.
  Result<bool> prompt(const PromptStep& step) override {
    const bool unlocking = step.kind == PromptStep::Kind::unlock;
    if (unlocking) {
      ++unlocks;
      EXPECT_EQ(step.paths, kUnlock.paths);
      if (!locked) return true;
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
    if (typed.value_or(false)) {
      if (unlocking) {
        locked = false;
      } else {
        keyring_made = true;
      }
    }
    return typed.value_or(false);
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
  Status call_answer_of(CallCancel& cancel) {
    if (const auto delay = call_delay.load(); delay.count() > 0) std::this_thread::sleep_for(delay);
    return answer(call_answer, cancel, "refused");
  }

  Status answer(Answer how, CallCancel& cancel, const char* refusal) {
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
    if (*cancelled) ++abandoned;
    return Error{"Operation was cancelled"};
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool released_ = false;
  std::optional<bool> prompt_answer_;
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
