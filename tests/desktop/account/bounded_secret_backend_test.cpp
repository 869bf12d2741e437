// The bounded store over a scripted Secret Service: a probe or a call answers at once, refuses,
// or never answers until it is abandoned (a hung service, an unlock prompt nobody answers).
#include "desktop/native/account/bounded_secret_backend.hpp"

#include "desktop/native/account/secure_settings.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/memory_secret_backend.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace quillon {
namespace {

using namespace std::chrono_literals;
using Presence = SecretServiceMemory::Presence;

enum class Answer { at_once, refusal, never };

class ScriptedService final : public SecretServiceCalls {
 public:
  std::atomic<Answer> probe_answer{Answer::at_once};
  std::atomic<Answer> call_answer{Answer::at_once};
  std::atomic<int> probes{0};
  std::atomic<int> calls{0};
  std::atomic<int> abandoned{0};

  Status probe(CallCancel& cancel) override {
    ++probes;
    return answer(probe_answer, cancel, "The name org.freedesktop.secrets was not provided");
  }
  Result<SecretBytes> lookup(std::string_view service, std::string_view account,
                             CallCancel& cancel) override {
    ++calls;
    if (Status s = answer(call_answer, cancel, "refused"); !s) return std::move(s).take_error();
    return store_.lookup(service, account);
  }
  Status store(std::string_view service, std::string_view account, std::string_view value,
               CallCancel& cancel) override {
    ++calls;
    if (Status s = answer(call_answer, cancel, "refused"); !s) return s;
    return store_.store(service, account, value);
  }
  Status remove(std::string_view service, std::string_view account, CallCancel& cancel) override {
    ++calls;
    if (Status s = answer(call_answer, cancel, "refused"); !s) return s;
    return store_.remove(service, account);
  }

  // Ends every wait that was never abandoned (a background probe), so its thread can end.
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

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

  // From now on the answer comes without asking the service; one probe looks in the background
  // whether a service has appeared.
  EXPECT_EQ(set_secure_setting(long_limit_, "apiKey", "k").error(),
            "Failed to store credential: no Secret Service answers on the session bus");
  EXPECT_EQ(delete_secure_setting(long_limit_, "apiKey").error(),
            "Failed to delete credential: no Secret Service answers on the session bus");
  EXPECT_EQ(get_secure_setting(long_limit_, "apiKey").error(),
            "Credential not found: no Secret Service answers on the session bus");
  EXPECT_TRUE(test::wait_for([&] { return service_->probes == 2; }, 10s));
  EXPECT_TRUE(background_probe());
  EXPECT_EQ(service_->calls, 0);
}

TEST_F(BoundedSecretBackendTest, NoServiceIsLearntOnceAndALaterSuccessClearsIt) {
  service_->probe_answer = Answer::refusal;
  EXPECT_EQ(get_secure_setting(long_limit_, "apiKey").error(),
            "Credential not found: no Secret Service answers on the session bus (The name "
            "org.freedesktop.secrets was not provided)");
  EXPECT_EQ(service_->probes, 1);
  EXPECT_EQ(service_->calls, 0);

  // A keyring starts: the next call still answers from memory, and its background probe finds
  // the service for the calls after it.
  service_->probe_answer = Answer::at_once;
  EXPECT_EQ(set_secure_setting(long_limit_, "apiKey", "k").error(),
            "Failed to store credential: no Secret Service answers on the session bus");
  EXPECT_TRUE(test::wait_for([&] { return presence() == Presence::answers && !background_probe(); }, 10s));
  EXPECT_TRUE(set_secure_setting(long_limit_, "apiKey", "the key").ok());
  auto key = get_secure_setting(long_limit_, "apiKey");
  ASSERT_TRUE(key.ok()) << key.error();
  EXPECT_EQ(*key, "the key");
  EXPECT_EQ(service_->probes, 2);
  EXPECT_EQ(service_->calls, 2);
}

TEST_F(BoundedSecretBackendTest, AnUnansweredPromptIsAFailureNotAHang) {
  EXPECT_TRUE(set_secure_setting(long_limit_, "apiKey", "first").ok());

  service_->call_answer = Answer::never;  // an unlock prompt nobody answers
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(set_secure_setting(short_limit_, "apiKey", "second").error(),
            "Failed to store credential: the Secret Service did not answer within 300 ms");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_TRUE(test::wait_for([&] { return service_->abandoned == 1; }, 10s));  // the prompt went away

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
}

}  // namespace
}  // namespace quillon
