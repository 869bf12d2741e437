// The bounded store over a scripted Secret Service: a probe or a call answers at once, refuses,
// or never answers until it is abandoned (a hung service); its keyring may be locked, and then
// its unlock prompt waits until the test answers it as the person would.
#include "desktop/native/account/bounded_secret_backend.hpp"

#include "desktop/native/account/secure_settings.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/memory_secret_backend.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace quillon {
namespace {

using namespace std::chrono_literals;
using Presence = SecretServiceMemory::Presence;

enum class Answer { at_once, refusal, never };

class ScriptedService final : public SecretServiceCalls {
 public:
  std::atomic<Answer> probe_answer{Answer::at_once};
  std::atomic<Answer> call_answer{Answer::at_once};
  std::atomic<bool> locked{false};
  std::atomic<int> probes{0};
  std::atomic<int> calls{0};
  std::atomic<int> abandoned{0};
  std::atomic<int> unlocks{0};
  std::atomic<int> prompts_open{0};
  std::atomic<int> most_prompts_open{0};

  Status probe(CallCancel& cancel) override {
    ++probes;
    return answer(probe_answer, cancel, "The name org.freedesktop.secrets was not provided");
  }
  SecretAnswer<SecretBytes> lookup(std::string_view service, std::string_view account,
                                   CallCancel& cancel) override {
    ++calls;
    if (Status s = answer(call_answer, cancel, "refused"); !s) {
      return Result<SecretBytes>(std::move(s).take_error());
    }
    if (locked) return kLocked;
    return store_.lookup(service, account);
  }
  SecretAnswer<void> store(std::string_view service, std::string_view account,
                           std::string_view value, CallCancel& cancel) override {
    ++calls;
    if (Status s = answer(call_answer, cancel, "refused"); !s) return s;
    if (locked) return kLocked;
    return store_.store(service, account, value);
  }
  SecretAnswer<void> remove(std::string_view service, std::string_view account,
                            CallCancel& cancel) override {
    ++calls;
    if (Status s = answer(call_answer, cancel, "refused"); !s) return s;
    if (locked) return kLocked;
    return store_.remove(service, account);
  }
  // The prompt stays until the test answers it: nothing here can withdraw it.
  Result<bool> unlock(const LockedObjects& objects) override {
    ++unlocks;
    EXPECT_EQ(objects.paths, kLocked.paths);
    if (!locked) return true;  // unlocked meanwhile: no prompt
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
    if (typed.value_or(false)) locked = false;
    return typed.value_or(false);
  }

  // The person answers the open prompt: the password (true) or a dismissal (false).
  void answer_prompt(bool typed) {
    std::lock_guard lock(mutex_);
    prompt_answer_ = typed;
    changed_.notify_all();
  }

  // Ends every wait that was never abandoned (a background probe), so its thread can end.
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

  inline static const LockedObjects kLocked{{"/org/freedesktop/secrets/collection/login"}};

 private:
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
  test::MemorySecretBackend store_;
};

class BoundedSecretBackendTest : public ::testing::Test {
 protected:
  ~BoundedSecretBackendTest() override { service_->release(); }

  Presence presence() {
    std::lock_guard lock(memory_->mutex);
    return memory_->presence;
  }
  bool background_probe() {
    std::lock_guard lock(memory_->mutex);
    return memory_->background_probe;
  }

  std::shared_ptr<ScriptedService> service_ = std::make_shared<ScriptedService>();
  std::shared_ptr<SecretServiceMemory> memory_ = std::make_shared<SecretServiceMemory>();
  // Where the service is expected never to answer: the whole limit is waited for.
  BoundedSecretBackend short_limit_{service_, memory_, 300ms};
  // Where it answers: far beyond any delay of a loaded machine.
  BoundedSecretBackend long_limit_{service_, memory_, 30s};
};

TEST_F(BoundedSecretBackendTest, AServiceThatNeverAnswersCostsOneLimitAndThenNothing) {
  service_->probe_answer = Answer::never;
  const auto start = std::chrono::steady_clock::now();
  auto key = get_secure_setting(short_limit_, "apiKey");
  ASSERT_FALSE(key.ok());
  EXPECT_EQ(key.error(), "Credential not found: the Secret Service did not answer within 300 ms");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);  // not the service's own wait
  EXPECT_TRUE(test::wait_for([&] { return service_->abandoned == 1; }, 10s));
  EXPECT_EQ(presence(), Presence::silent);

  // From now on reads and deletes answer without asking the service; one probe looks in the
  // background whether a service has appeared.
  EXPECT_EQ(delete_secure_setting(long_limit_, "apiKey").error(),
            "Failed to delete credential: no Secret Service answers on the session bus");
  EXPECT_EQ(get_secure_setting(long_limit_, "apiKey").error(),
            "Credential not found: no Secret Service answers on the session bus");
  EXPECT_TRUE(test::wait_for([&] { return service_->probes == 2; }, 10s));
  EXPECT_TRUE(background_probe());
  EXPECT_EQ(service_->calls, 0);

  // A save looks once more, within its limit, before it gives up.
  EXPECT_EQ(set_secure_setting(short_limit_, "apiKey", "k").error(),
            "Failed to store credential: the Secret Service did not answer within 300 ms");
  EXPECT_EQ(service_->probes, 3);
  EXPECT_TRUE(test::wait_for([&] { return service_->abandoned == 2; }, 10s));
  EXPECT_EQ(presence(), Presence::silent);
  EXPECT_EQ(service_->calls, 0);
}

TEST_F(BoundedSecretBackendTest, NoServiceIsLearntOnceAndASaveLooksAgainBeforeItFails) {
  service_->probe_answer = Answer::refusal;
  EXPECT_EQ(get_secure_setting(long_limit_, "apiKey").error(),
            "Credential not found: no Secret Service answers on the session bus (The name "
            "org.freedesktop.secrets was not provided)");
  EXPECT_EQ(service_->probes, 1);
  EXPECT_EQ(service_->calls, 0);
  EXPECT_EQ(presence(), Presence::silent);

  // Still none: the save's own probe says so.
  EXPECT_EQ(set_secure_setting(long_limit_, "apiKey", "k").error(),
            "Failed to store credential: no Secret Service answers on the session bus (The name "
            "org.freedesktop.secrets was not provided)");
  EXPECT_EQ(service_->probes, 2);
  EXPECT_EQ(service_->calls, 0);

  // A keyring that was only slow to start: the key from a sign-in is stored at once, and the
  // calls after it go to the service.
  service_->probe_answer = Answer::at_once;
  EXPECT_TRUE(set_secure_setting(long_limit_, "apiKey", "the key").ok());
  EXPECT_EQ(presence(), Presence::answers);
  auto key = get_secure_setting(long_limit_, "apiKey");
  ASSERT_TRUE(key.ok()) << key.error();
  EXPECT_EQ(*key, "the key");
  EXPECT_EQ(service_->probes, 3);
  EXPECT_EQ(service_->calls, 2);
}

TEST_F(BoundedSecretBackendTest, ALaterReadFindsAServiceTheBackgroundProbeFound) {
  service_->probe_answer = Answer::refusal;
  EXPECT_FALSE(get_secure_setting(long_limit_, "apiKey").ok());
  service_->probe_answer = Answer::at_once;
  EXPECT_EQ(get_secure_setting(long_limit_, "apiKey").error(),
            "Credential not found: no Secret Service answers on the session bus");
  EXPECT_TRUE(test::wait_for([&] { return presence() == Presence::answers && !background_probe(); }, 10s));
  EXPECT_EQ(get_secure_setting(long_limit_, "apiKey").error(), "Credential not found: no entry");
  EXPECT_EQ(service_->probes, 2);
  EXPECT_EQ(service_->calls, 1);
}

TEST_F(BoundedSecretBackendTest, ACallThatNeverAnswersIsAbandonedAndTheServiceIsNotForgotten) {
  EXPECT_TRUE(set_secure_setting(long_limit_, "apiKey", "first").ok());

  service_->call_answer = Answer::never;  // a hung daemon: no prompt, no answer
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(set_secure_setting(short_limit_, "apiKey", "second").error(),
            "Failed to store credential: the Secret Service did not answer within 300 ms");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_TRUE(test::wait_for([&] { return service_->abandoned == 1; }, 10s));

  // The service itself still answers: the next calls go to it, and the failed write changed
  // nothing.
  service_->call_answer = Answer::at_once;
  EXPECT_EQ(presence(), Presence::answers);
  auto key = get_secure_setting(long_limit_, "apiKey");
  ASSERT_TRUE(key.ok()) << key.error();
  EXPECT_EQ(*key, "first");
  EXPECT_EQ(get_secure_setting(long_limit_, "other").error(), "Credential not found: no entry");
  service_->call_answer = Answer::refusal;
  EXPECT_EQ(delete_secure_setting(long_limit_, "apiKey").error(), "Failed to delete credential: refused");
  EXPECT_EQ(service_->probes, 1);
  EXPECT_EQ(service_->unlocks, 0);
}

// A locked keyring's prompt waits for the person far beyond the calls' limit; what the person
// does decides each of the three calls.
TEST_F(BoundedSecretBackendTest, ALockedKeyringWaitsForThePersonAndTheirAnswerDecides) {
  struct Case {
    const char* name;
    bool typed;
    std::function<std::string(SecretBackend&)> run;  // the call's answer: its value or its error
    const char* expected;
    const char* stored_after;  // the entry's value afterwards, nullptr: none
  };
  const auto answer_of = [](const Status& s) { return s.ok() ? std::string("ok") : s.error(); };
  const Case cases[] = {
      {"read, password typed", true,
       [](SecretBackend& b) { auto v = get_secure_setting(b, "apiKey"); return v ? *v : v.error(); },
       "stored", "stored"},
      {"read, dismissed", false,
       [](SecretBackend& b) { auto v = get_secure_setting(b, "apiKey"); return v ? *v : v.error(); },
       "Credential not found: the keyring stayed locked: its unlock prompt was dismissed", "stored"},
      {"save, password typed", true,
       [&](SecretBackend& b) { return answer_of(set_secure_setting(b, "apiKey", "new")); }, "ok", "new"},
      {"save, dismissed", false,
       [&](SecretBackend& b) { return answer_of(set_secure_setting(b, "apiKey", "new")); },
       "Failed to store credential: the keyring stayed locked: its unlock prompt was dismissed", "stored"},
      {"delete, password typed", true,
       [&](SecretBackend& b) { return answer_of(delete_secure_setting(b, "apiKey")); }, "ok", nullptr},
      {"delete, dismissed", false,
       [&](SecretBackend& b) { return answer_of(delete_secure_setting(b, "apiKey")); },
       "Failed to delete credential: the keyring stayed locked: its unlock prompt was dismissed", "stored"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service_->locked = false;
    ASSERT_TRUE(set_secure_setting(long_limit_, "apiKey", "stored").ok());
    service_->locked = true;
    const int unlocks_before = service_->unlocks;

    auto answer = std::async(std::launch::async, [&] { return c.run(short_limit_); });
    ASSERT_TRUE(test::wait_for([&] { return service_->prompts_open == 1; }, 10s));
    // Three times the limit: the prompt is still open, nothing was abandoned.
    EXPECT_EQ(answer.wait_for(900ms), std::future_status::timeout);
    EXPECT_EQ(service_->prompts_open, 1);
    EXPECT_EQ(service_->abandoned, 0);

    service_->answer_prompt(c.typed);
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(answer.get(), c.expected);
    EXPECT_EQ(service_->unlocks, unlocks_before + 1);
    EXPECT_EQ(presence(), Presence::answers);

    service_->locked = false;
    auto after = get_secure_setting(long_limit_, "apiKey");
    if (c.stored_after != nullptr) {
      ASSERT_TRUE(after.ok()) << after.error();
      EXPECT_EQ(*after, c.stored_after);
    } else {
      EXPECT_EQ(after.error(), "Credential not found: no entry");
    }
  }
}

TEST_F(BoundedSecretBackendTest, OnePromptAtATimeAndCallsBehindItUseItsUnlock) {
  ASSERT_TRUE(set_secure_setting(long_limit_, "apiKey", "stored").ok());
  service_->locked = true;
  const auto read = [&] { return get_secure_setting(short_limit_, "apiKey"); };
  auto first = std::async(std::launch::async, read);
  ASSERT_TRUE(test::wait_for([&] { return service_->prompts_open == 1; }, 10s));
  auto second = std::async(std::launch::async, read);
  // The second read met the lock too and waits behind the open prompt without one of its own.
  ASSERT_TRUE(test::wait_for([&] { return service_->calls == 3; }, 10s));
  EXPECT_EQ(second.wait_for(600ms), std::future_status::timeout);
  EXPECT_EQ(service_->most_prompts_open, 1);

  service_->answer_prompt(true);
  for (auto* answer : {&first, &second}) {
    auto key = answer->get();
    ASSERT_TRUE(key.ok()) << key.error();
    EXPECT_EQ(*key, "stored");
  }
  EXPECT_EQ(service_->most_prompts_open, 1);
  EXPECT_EQ(service_->unlocks, 2);  // the second found it unlocked: no prompt
}

}  // namespace
}  // namespace quillon
