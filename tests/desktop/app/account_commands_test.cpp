/*
 * Runs the account commands as registered, from JSON arguments to JSON outcome, with the secret
 * store and the server replaced by test doubles. The fixture covers single calls, each run to its
 * end before the next. The separate prompt test needs several calls in flight at once, so it
 * drives the command coroutines on its own io_context thread and collects their answers by number
 * under a mutex.
 */
#include "core/util/log.hpp"
#include "desktop/native/app/commands/register_commands.hpp"
#include "tests/desktop/account/run_coroutine.hpp"
#include "tests/support/fake_http_server.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/memory_secret_backend.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/scripted_secret_service.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace quillon {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using test::eventually;

class AccountCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    AccountServer server{server_.url(), net::SchemePolicy::https_or_loopback_http, {}};
    UrlOpener opener = [](const std::string&) -> Status { return {}; };
    ASSERT_TRUE(
        register_account_commands(registry_, secrets_, server, opener, BrowserAuthPolling{1ms, 2})
            .ok());
  }
  // Runs an asynchronous command to its end on the calling thread. An unknown name, or a command
  // without an asynchronous body, gives a default outcome instead of a crash; only the unknown
  // name is also recorded as a failure here.
  CommandOutcome run(const std::string& name, const json& args = json::object()) {
    const CommandHandlers* handlers = registry_.find(name);
    EXPECT_NE(handlers, nullptr) << name;
    if (handlers == nullptr || !handlers->run_async) return {};
    return test::run_coroutine(handlers->run_async(args));
  }

  // Declared first, so the proxy variables are dealt with before the server and the registry
  // exist, and are put back only after both are gone.
  test::ScopedEnv no_proxy_[2] = {{"http_proxy", nullptr}, {"HTTP_PROXY", nullptr}};
  test::FakeHttpServer server_;
  std::shared_ptr<test::MemorySecretBackend> secrets_ =
      std::make_shared<test::MemorySecretBackend>();
  CommandRegistry registry_;
};

TEST_F(AccountCommands, SecureSettingsPassThroughWithoutLoggingValues) {
  log::Capture capture;
  EXPECT_EQ(run("set_secure_setting", json{{"key", "apiKey"}, {"value", "s3cr3t-value"}}).json,
            "null");
  EXPECT_EQ(run("get_secure_setting", json{{"key", "apiKey"}}).json, "\"s3cr3t-value\"");
  EXPECT_EQ(run("delete_secure_setting", json{{"key", "apiKey"}}).json, "null");
  const auto gone = run("get_secure_setting", json{{"key", "apiKey"}});
  EXPECT_FALSE(gone.ok);
  EXPECT_EQ(gone.json.rfind("\"Credential not found: ", 0), 0U) << gone.json;

  // The key was deleted above, so the failing read after this call shows that a save without a
  // value does not store an empty one.
  const auto no_value = run("set_secure_setting", json{{"key", "apiKey"}});
  EXPECT_FALSE(no_value.ok);
  EXPECT_FALSE(run("get_secure_setting", json{{"key", "apiKey"}}).ok);  // nothing stored
  // Searching for the fragment "s3cr3t" also catches a value that was logged only in part.
  for (const auto& line : capture.lines()) {
    EXPECT_EQ(line.text.find("s3cr3t"), std::string::npos) << line.text;
  }
}

TEST_F(AccountCommands, BrowserSignInRunsAsynchronouslyAndAnswersItsOwnError) {
  // The status is 200, so it is the missing code in the body, not the HTTP status, that leads to
  // the error.
  server_.enqueue(test::FakeResponse::json(200, "{}"));  // a session without a code
  const CommandHandlers* handlers = registry_.find("desktop_browser_auth");
  ASSERT_NE(handlers, nullptr);
  ASSERT_TRUE(handlers->run_async);
  const CommandOutcome outcome = test::run_coroutine(handlers->run_async(json::object()));
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.json, "\"Server error\"");
}


// The secure-setting calls wait on their own lane, in arrival order. Those that arrived while a
// keyring's prompt was open fail with its answer once the person dismisses it, without a prompt
// of their own; a call that arrives afterwards asks again.
TEST(AccountCommandsAtAPrompt, CallsThatArrivedBeforeADismissalDoNotAskAgain) {
  test::LockedScriptedKeyring locked("apiKey", "stored");
  auto& service = locked.service;
  auto& keyring = locked.store;
  CommandRegistry registry;
  AccountServer server{"http://127.0.0.1:9", net::SchemePolicy::https_or_loopback_http, {}};
  ASSERT_TRUE(register_account_commands(registry, keyring, server, [](const std::string&) -> Status { return {}; })
                  .ok());

  std::mutex mutex;
  std::map<int, CommandOutcome> answers;
  // One thread runs the commands as the pool would; each begins in the order it is handed in.
  // At the end, whatever still waits is dropped and any prompt still open is let go.
  boost::asio::io_context pool;
  auto work = boost::asio::make_work_guard(pool);
  std::thread runner([&] { pool.run(); });
  // The destructor also runs when an ASSERT leaves the test early, where destroying a thread that
  // is still joinable would end the process. The order matters: stop lets run() return, the join
  // waits for that, and only then is the service released. It is declared after everything the
  // runner uses, so it goes first.
  struct Ending {
    boost::asio::io_context& pool;
    std::thread& runner;
    test::ScriptedSecretService& service;
    ~Ending() {
      pool.stop();
      runner.join();
      service.release();
    }
  } ending{pool, runner, *service};
  // Starts a command without waiting for it. The id is captured by value because the completion
  // handler outlives this call; the other captures are locals of the test, which outlive the
  // runner thread.
  const auto send = [&](int id, const std::string& name, json args) {
    boost::asio::co_spawn(pool, registry.find(name)->run_async(std::move(args)),
                          [&, id](std::exception_ptr, CommandOutcome outcome) {
                            std::lock_guard lock(mutex);
                            answers[id] = std::move(outcome);
                          });
  };
  // Hands out a copy taken under the lock, so the caller can read it while the runner stores
  // further answers. An empty result means the command has not finished.
  const auto answer = [&](int id) -> std::optional<CommandOutcome> {
    std::lock_guard lock(mutex);
    if (auto found = answers.find(id); found != answers.end()) return found->second;
    return std::nullopt;
  };

  send(1, "get_secure_setting", {{"key", "apiKey"}});
  ASSERT_TRUE(eventually([&] { return service->prompts_open == 1; }));
  send(2, "set_secure_setting", {{"key", "apiKey"}, {"value", "new"}});
  send(3, "delete_secure_setting", {{"key", "apiKey"}});
  // The pool has one thread and takes work in order, so this runs after calls 2 and 3 have
  // started. Without the wait, the dismissal could come first, and they would count as later calls
  // that ask again.
  std::promise<void> arrived;
  boost::asio::post(pool, [&] { arrived.set_value(); });  // after both have begun
  arrived.get_future().wait();
  service->answer_prompt(false);

  const std::string stayed = "the keyring stayed locked: its unlock prompt was dismissed";
  ASSERT_TRUE(eventually([&] { return answer(1) && answer(2) && answer(3); }));
  EXPECT_EQ(answer(1)->json, json("Credential not found: " + stayed).dump());
  EXPECT_EQ(answer(2)->json, json("Failed to store credential: " + stayed).dump());
  EXPECT_EQ(answer(3)->json, json("Failed to delete credential: " + stayed).dump());
  // Three calls failed on one prompt: calls 2 and 3 took the answer given to call 1.
  EXPECT_EQ(service->prompts_shown, 1);

  send(4, "get_secure_setting", {{"key", "apiKey"}});
  ASSERT_TRUE(eventually([&] { return service->prompts_open == 1; }));
  service->answer_prompt(true);
  ASSERT_TRUE(eventually([&] { return answer(4).has_value(); }));
  // Still "stored": neither the failed save of "new" nor the failed delete reached the entry.
  EXPECT_EQ(answer(4)->json, "\"stored\"");
  EXPECT_EQ(service->prompts_shown, 2);
}

}  // namespace
}  // namespace quillon
