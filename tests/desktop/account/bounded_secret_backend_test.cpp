// The bounded store over a scripted Secret Service (tests/support/scripted_secret_service.hpp):
// services that never answer, locked keyrings, no keyring yet, and the person's answers to their
// prompts.
#include "desktop/native/account/bounded_secret_backend.hpp"

#include "desktop/native/account/secure_settings.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/scripted_secret_service.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace quillon {
namespace {

using namespace std::chrono_literals;
using Presence = SecretServiceMemory::Presence;

using Answer = test::ScriptedSecretService::Answer;

// The limit where the service waits for the person: each sign-of-life read, asked once per limit
// period, must come back within its period (half of it for the first), which a machine loaded
// with sanitizers and tests in parallel can miss at a few hundred ms.
constexpr auto kWaitingLimit = 1s;
// Long enough that a call has outlived its limit and the reads of two periods.
constexpr auto kPastTheLimit = 2500ms;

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

  std::shared_ptr<test::ScriptedSecretService> service_ = std::make_shared<test::ScriptedSecretService>();
  std::shared_ptr<SecretServiceMemory> memory_ = std::make_shared<SecretServiceMemory>();
  // Where the service is expected never to answer: the whole limit is waited for.
  BoundedSecretBackend short_limit_{service_, memory_, 300ms};
  // Where it holds a call or shows a prompt for the person and answers its sign-of-life reads.
  BoundedSecretBackend waiting_limit_{service_, memory_, kWaitingLimit};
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

  service_->call_answer = Answer::never;  // a hung daemon: no prompt, no answer, no ping
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(set_secure_setting(short_limit_, "apiKey", "second").error(),
            "Failed to store credential: the Secret Service did not answer within 300 ms");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  // Asked whether its main loop still answers, once, and it did not (asked on a thread of its
  // own, which may count a moment after the call returned).
  EXPECT_TRUE(test::wait_for([&] { return service_->reads == 1; }, 10s));
  EXPECT_EQ(service_->reads_answered, 0);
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

    auto answer = std::async(std::launch::async, [&] { return c.run(waiting_limit_); });
    ASSERT_TRUE(test::wait_for([&] { return service_->prompts_open == 1; }, 10s));
    // Past the limit: the prompt is still open, nothing was abandoned.
    EXPECT_EQ(answer.wait_for(kPastTheLimit), std::future_status::timeout);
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
  const auto read = [&] { return get_secure_setting(waiting_limit_, "apiKey"); };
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
  EXPECT_EQ(service_->unlocks, 1);  // the second looked again after the prompt: no unlock needed
  EXPECT_EQ(service_->prompts_shown, 1);
}


// Where no keyring was ever made, a save asks the Secret Service to make the default one: its
// prompt for a new password waits for the person far beyond the calls' limit. A save queued
// behind it uses the keyring the person made, without a prompt of its own.
TEST_F(BoundedSecretBackendTest, ASaveWithNoKeyringYetMakesOneThroughItsPromptWhichWaitsForThePerson) {
  service_->keyring_made = false;
  const auto save = [&](const char* value) {
    return std::async(std::launch::async, [&, value] {
      const Status saved = set_secure_setting(waiting_limit_, "apiKey", value);
      return saved.ok() ? std::string("ok") : saved.error();
    });
  };

  auto dismissed = save("first");
  ASSERT_TRUE(test::wait_for([&] { return service_->prompts_open == 1; }, 10s));
  EXPECT_EQ(dismissed.wait_for(kPastTheLimit), std::future_status::timeout);  // past the limit
  EXPECT_EQ(service_->abandoned, 0);
  service_->answer_prompt(false);
  ASSERT_EQ(dismissed.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(dismissed.get(), "Failed to store credential: no keyring was made: its prompt was dismissed");
  EXPECT_FALSE(service_->keyring_made);

  // Asked again later, the person makes it: that save and the one queued behind it are stored.
  auto typed = save("second");
  ASSERT_TRUE(test::wait_for([&] { return service_->prompts_open == 1; }, 10s));
  auto queued = save("third");
  ASSERT_TRUE(test::wait_for([&] { return service_->calls == 3; }, 10s));
  service_->answer_prompt(true);
  ASSERT_EQ(typed.wait_for(10s), std::future_status::ready);
  ASSERT_EQ(queued.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(typed.get(), "ok");
  EXPECT_EQ(queued.get(), "ok");
  EXPECT_EQ(service_->prompts_shown, 2);
  EXPECT_EQ(service_->creates, 2);  // the queued save looked again and asked for nothing
  EXPECT_EQ(service_->most_prompts_open, 1);
  auto key = get_secure_setting(long_limit_, "apiKey");
  ASSERT_TRUE(key.ok()) << key.error();
  EXPECT_EQ(*key, "third");  // stored after the first, which held the prompt
}

// Calls made before the person dismissed a prompt, and waiting behind it, fail with that answer
// instead of asking again, whether they waited at the prompt or were handed over later with the
// moment they were made; a call made after the dismissal asks again.
TEST_F(BoundedSecretBackendTest, CallsQueuedBehindADismissedPromptFailWithoutAskingAgain) {
  const std::string stayed = "the keyring stayed locked: its unlock prompt was dismissed";
  ASSERT_TRUE(set_secure_setting(long_limit_, "apiKey", "stored").ok());
  service_->locked = true;
  const SecretCall made_before{long_limit_.prompt_mark(), nullptr};

  auto first = std::async(std::launch::async, [&] { return get_secure_setting(waiting_limit_, "apiKey"); });
  ASSERT_TRUE(test::wait_for([&] { return service_->prompts_open == 1; }, 10s));
  auto read = std::async(std::launch::async, [&] { return get_secure_setting(waiting_limit_, "apiKey"); });
  auto save = std::async(std::launch::async, [&] { return set_secure_setting(waiting_limit_, "apiKey", "new"); });
  ASSERT_TRUE(test::wait_for([&] { return service_->calls == 4; }, 10s));  // the setup's save, then three
  service_->answer_prompt(false);

  EXPECT_EQ(first.get().error(), "Credential not found: " + stayed);
  EXPECT_EQ(read.get().error(), "Credential not found: " + stayed);
  EXPECT_EQ(save.get().error(), "Failed to store credential: " + stayed);
  // Handed over only now, but made before the dismissal (queued behind it on a lane).
  EXPECT_EQ(delete_secure_setting(waiting_limit_, "apiKey", made_before).error(),
            "Failed to delete credential: " + stayed);
  EXPECT_EQ(service_->prompts_shown, 1);
  EXPECT_EQ(service_->unlocks, 1);

  // Made after it: the person is asked again.
  auto later = std::async(std::launch::async, [&] { return get_secure_setting(waiting_limit_, "apiKey"); });
  ASSERT_TRUE(test::wait_for([&] { return service_->prompts_open == 1; }, 10s));
  service_->answer_prompt(true);
  auto key = later.get();
  ASSERT_TRUE(key.ok()) << key.error();
  EXPECT_EQ(*key, "stored");
  EXPECT_EQ(service_->prompts_shown, 2);
}

// A caller that stopped waiting while its call was still looking opens no prompt.
TEST_F(BoundedSecretBackendTest, ACallWhoseCallerStoppedWaitingOpensNoPrompt) {
  ASSERT_TRUE(set_secure_setting(long_limit_, "apiKey", "stored").ok());
  service_->locked = true;
  service_->call_delay = 200ms;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto read = std::async(std::launch::async,
                         [&] { return get_secure_setting(long_limit_, "apiKey", SecretCall{std::nullopt, stop}); });
  ASSERT_TRUE(test::wait_for([&] { return service_->calls == 2; }, 10s));
  stop->store(true);
  ASSERT_EQ(read.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(read.get().ok());
  EXPECT_EQ(service_->unlocks, 0);
  EXPECT_EQ(service_->prompts_shown, 0);
  EXPECT_TRUE(service_->locked);
}

// A keyring that hands back a prompt for every save and delete (KeePassXC) does the work when the
// person completes that prompt: the call is done then, and it reached the keyring once.
TEST(BoundedSecretBackendPrompts, APromptHandedBackForASaveOrDeleteCompletesThatCall) {
  struct Case {
    const char* name;
    bool save;
    bool typed;
    const char* expected;
    const char* stored_after;  // null: no entry
  };
  const Case cases[] = {
      {"save, completed", true, true, "ok", "new"},
      {"save, dismissed", true, false, "Failed to store credential: the keyring's prompt was dismissed", "old"},
      {"delete, completed", false, true, "ok", nullptr},
      {"delete, dismissed", false, false, "Failed to delete credential: the keyring's prompt was dismissed", "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto service = std::make_shared<test::ScriptedSecretService>();
    auto memory = std::make_shared<SecretServiceMemory>();
    BoundedSecretBackend store(service, memory, kWaitingLimit);
    BoundedSecretBackend patient(service, memory, 30s);
    ASSERT_TRUE(set_secure_setting(patient, "apiKey", "old").ok());
    service->prompts_for_changes = true;
    const int sent_before = c.save ? service->saves.load() : service->deletes.load();

    auto answer = std::async(std::launch::async, [&] {
      const Status done = c.save ? set_secure_setting(store, "apiKey", "new") : delete_secure_setting(store, "apiKey");
      return done.ok() ? std::string("ok") : done.error();
    });
    ASSERT_TRUE(test::wait_for([&] { return service->prompts_open == 1; }, 10s));
    EXPECT_EQ(answer.wait_for(kPastTheLimit), std::future_status::timeout);  // past the limit
    service->answer_prompt(c.typed);
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(answer.get(), c.expected);
    EXPECT_EQ((c.save ? service->saves.load() : service->deletes.load()) - sent_before, 1);
    EXPECT_EQ(service->prompts_shown, 1);
    auto after = get_secure_setting(patient, "apiKey");
    if (c.stored_after != nullptr) {
      ASSERT_TRUE(after.ok()) << after.error();
      EXPECT_EQ(*after, c.stored_after);
    } else {
      EXPECT_EQ(after.error(), "Credential not found: no entry");
    }
    service->release();
  }
}

// A keyring that holds calls while it asks the person itself (KeePassXC with its database
// locked) but still answers pings is waited for past the limit, one call's wait at a time; the
// person's answer to its dialog decides every call held with it.
TEST_F(BoundedSecretBackendTest, ACallTheKeyringHoldsForThePersonWaitsPastTheLimit) {
  const std::string stayed = "the keyring stayed locked: its unlock prompt was dismissed";
  ASSERT_TRUE(set_secure_setting(long_limit_, "apiKey", "stored").ok());
  service_->holds_while_locked = true;
  service_->locked = true;
  const auto read = [&] { return get_secure_setting(waiting_limit_, "apiKey"); };

  // Unlocked by the person: both reads get the key, and nothing else was asked of them.
  auto first = std::async(std::launch::async, read);
  ASSERT_TRUE(test::wait_for([&] { return service_->held_open == 1; }, 10s));
  auto second = std::async(std::launch::async, read);
  ASSERT_TRUE(test::wait_for([&] { return service_->held_open == 2; }, 10s));
  EXPECT_EQ(first.wait_for(kPastTheLimit), std::future_status::timeout);  // past the limit
  EXPECT_EQ(service_->abandoned, 0);
  EXPECT_GE(service_->reads_answered, 3);  // asked again while held, about once per limit
  service_->answer_dialog(true);
  for (auto* answer : {&first, &second}) {
    ASSERT_EQ(answer->wait_for(10s), std::future_status::ready);
    auto key = answer->get();
    ASSERT_TRUE(key.ok()) << key.error();
    EXPECT_EQ(*key, "stored");
  }

  // Closed by the person: the keyring answers as if nothing were stored while it stays locked,
  // which is the person's no; a save held with the read follows it.
  service_->locked = true;
  auto closed = std::async(std::launch::async, read);
  ASSERT_TRUE(test::wait_for([&] { return service_->held_open == 1; }, 10s));
  auto save = std::async(std::launch::async, [&] { return set_secure_setting(waiting_limit_, "apiKey", "new"); });
  ASSERT_TRUE(test::wait_for([&] { return service_->held_open == 2; }, 10s));
  EXPECT_EQ(closed.wait_for(kPastTheLimit), std::future_status::timeout);
  service_->answer_dialog(false);
  ASSERT_EQ(closed.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(closed.get().error(), "Credential not found: " + stayed);
  ASSERT_EQ(save.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(save.get().error(), "Failed to store credential: " + stayed);
  EXPECT_EQ(service_->unlocks, 0);  // no prompt of ours after the person's no
  EXPECT_EQ(service_->prompts_shown, 0);
  EXPECT_EQ(service_->abandoned, 0);

  // A read made afterwards is held again, and the key comes once the person unlocks.
  const int held_before = service_->held;
  auto later = std::async(std::launch::async, read);
  ASSERT_TRUE(test::wait_for([&] { return service_->held == held_before + 1 && service_->held_open == 1; }, 10s));
  service_->answer_dialog(true);
  auto key = later.get();
  ASSERT_TRUE(key.ok()) << key.error();
  EXPECT_EQ(*key, "stored");
  EXPECT_EQ(presence(), Presence::answers);
}

// A daemon whose main loop hangs still answers a ping (the bus library does, on a thread of its
// own) but no property read: a call it holds is not waited for past the limit, and what comes
// after it goes on as after any failed call.
TEST_F(BoundedSecretBackendTest, AHeldCallWhoseServiceAnswersNoPropertyReadFailsAtTheLimit) {
  ASSERT_TRUE(set_secure_setting(long_limit_, "apiKey", "stored").ok());
  service_->holds_while_locked = true;
  service_->locked = true;
  service_->read_answer = Answer::never;

  EXPECT_EQ(get_secure_setting(short_limit_, "apiKey").error(),
            "Credential not found: the Secret Service did not answer within 300 ms");
  EXPECT_TRUE(test::wait_for([&] { return service_->abandoned == 1 && service_->held_open == 0; }, 10s));
  EXPECT_EQ(service_->reads_answered, 0);
  EXPECT_EQ(service_->prompts_shown, 0);
  EXPECT_EQ(presence(), Presence::answers);  // the service is there, only stuck

  // Its main loop runs again: the next call is held for the person as usual and gets the key.
  service_->read_answer = Answer::at_once;
  auto later = std::async(std::launch::async, [&] { return get_secure_setting(waiting_limit_, "apiKey"); });
  ASSERT_TRUE(test::wait_for([&] { return service_->held_open == 1; }, 10s));
  EXPECT_EQ(later.wait_for(kPastTheLimit), std::future_status::timeout);
  service_->answer_dialog(true);
  auto key = later.get();
  ASSERT_TRUE(key.ok()) << key.error();
  EXPECT_EQ(*key, "stored");
}

// A service whose main loop stops answering in the middle of a long wait for the person is
// given up at the first sign-of-life read that goes unanswered, within about two limit periods.
TEST_F(BoundedSecretBackendTest, AHeldCallIsGivenUpOnceTheServiceStopsAnsweringMidway) {
  ASSERT_TRUE(set_secure_setting(long_limit_, "apiKey", "stored").ok());
  service_->holds_while_locked = true;
  service_->locked = true;
  auto read = std::async(std::launch::async, [&] { return get_secure_setting(waiting_limit_, "apiKey"); });
  ASSERT_TRUE(test::wait_for([&] { return service_->reads_answered >= 3; }, 10s));  // well past the limit
  ASSERT_EQ(read.wait_for(0ms), std::future_status::timeout);

  service_->read_answer = Answer::never;
  const auto hung = std::chrono::steady_clock::now();
  ASSERT_EQ(read.wait_for(10s), std::future_status::ready);
  const auto took = std::chrono::steady_clock::now() - hung;
  EXPECT_EQ(read.get().error(), "Credential not found: the Secret Service did not answer within 1000 ms");
  EXPECT_LT(took, 5s);  // two periods are 2 s; never the person's unlimited wait
  EXPECT_TRUE(test::wait_for([&] { return service_->abandoned == 1; }, 10s));
  EXPECT_EQ(service_->reads - service_->reads_answered, 1);  // the first unanswered read ended it
  std::printf("[ measured ] given up %lld ms after the service stopped answering (limit 1000 ms)\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
}

// The same holds at a keyring's own prompt: the person may take as long as they like while the
// service's main loop answers, but a service that stops answering is no longer waited for. The
// prompt is left to it, never withdrawn.
TEST_F(BoundedSecretBackendTest, APromptIsNoLongerWaitedForOnceTheServiceStopsAnswering) {
  ASSERT_TRUE(set_secure_setting(long_limit_, "apiKey", "stored").ok());
  service_->locked = true;
  auto read = std::async(std::launch::async, [&] { return get_secure_setting(waiting_limit_, "apiKey"); });
  ASSERT_TRUE(test::wait_for([&] { return service_->prompts_open == 1; }, 10s));
  EXPECT_EQ(read.wait_for(kPastTheLimit), std::future_status::timeout);  // past the limit
  EXPECT_GE(service_->reads_answered, 2);

  service_->read_answer = Answer::never;
  ASSERT_EQ(read.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(read.get().error(), "Credential not found: the Secret Service did not answer within 1000 ms");
  EXPECT_EQ(service_->prompts_open, 1);  // still there for the person
  EXPECT_EQ(service_->reads - service_->reads_answered, 1);
}

// Only the collection that holds the key decides whether a held search that ends empty was the
// person's no: with the default collection unlocked, another locked one leaves it "not found".
TEST_F(BoundedSecretBackendTest, AHeldSearchThatEndsEmptyIsNotFoundUnlessTheDefaultCollectionStayedLocked) {
  struct Case {
    const char* name;
    bool typed;
    const char* expected;
  };
  const Case cases[] = {
      {"unlocked, nothing stored", true, "Credential not found: no entry"},
      {"dialog closed", false, "Credential not found: the keyring stayed locked: its unlock prompt was dismissed"},
  };
  service_->holds_while_locked = true;
  service_->other_locked = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service_->locked = true;
    auto read = std::async(std::launch::async, [&] { return get_secure_setting(waiting_limit_, "neverStored"); });
    ASSERT_TRUE(test::wait_for([&] { return service_->held_open == 1; }, 10s));
    EXPECT_EQ(read.wait_for(kPastTheLimit), std::future_status::timeout);
    service_->answer_dialog(c.typed);
    ASSERT_EQ(read.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(read.get().error(), c.expected);
  }
}

TEST(KeyCollectionLocked, TheDefaultCollectionDecidesElseWhatWasLockedBefore) {
  const std::string login = "/c/login";
  const std::string other = "/c/other";
  struct Case {
    const char* name;
    KeyringLocks before;
    KeyringLocks now;
    bool locked;
  };
  const Case cases[] = {
      {"default still locked", {login, {login}}, {login, {login, other}}, true},
      {"default unlocked, another still locked", {login, {login, other}}, {login, {other}}, false},
      {"no default: one locked before still is", {"", {other}}, {"", {other}}, true},
      {"no default: locked only since", {"", {}}, {"", {other}}, false},
      {"no default: unlocked since", {"", {other}}, {"", {}}, false},
      {"a default named since decides", {"", {other}}, {login, {other}}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(key_collection_locked(c.before, c.now), c.locked) << c.name;
}

// With the database locked, KeePassXC holds a delete's search until the person unlocks it and
// then hands back a prompt for the delete itself: the call is sent once and done when that
// prompt completes.
TEST_F(BoundedSecretBackendTest, ADeleteHeldForTheDialogAndThenHandedAPromptIsSentOnce) {
  ASSERT_TRUE(set_secure_setting(long_limit_, "apiKey", "stored").ok());
  service_->holds_while_locked = true;
  service_->prompts_for_changes = true;
  service_->locked = true;
  auto removed = std::async(std::launch::async, [&] { return delete_secure_setting(waiting_limit_, "apiKey"); });
  ASSERT_TRUE(test::wait_for([&] { return service_->held_open == 1; }, 10s));
  EXPECT_EQ(removed.wait_for(kPastTheLimit), std::future_status::timeout);
  service_->answer_dialog(true);
  ASSERT_TRUE(test::wait_for([&] { return service_->prompts_open == 1; }, 10s));
  service_->answer_prompt(true);
  ASSERT_EQ(removed.wait_for(10s), std::future_status::ready);
  const Status done = removed.get();
  EXPECT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(service_->deletes, 1);
  EXPECT_EQ(get_secure_setting(long_limit_, "apiKey").error(), "Credential not found: no entry");
}

}  // namespace
}  // namespace quillon
