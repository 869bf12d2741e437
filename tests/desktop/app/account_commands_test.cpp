#include "core/util/log.hpp"
#include "desktop/native/app/commands/register_commands.hpp"
#include "tests/desktop/account/run_coroutine.hpp"
#include "tests/support/fake_http_server.hpp"
#include "tests/support/memory_secret_backend.hpp"
#include "tests/support/scoped_env.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

namespace quillon {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class AccountCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    AccountServer server{server_.url(), net::SchemePolicy::https_or_loopback_http, {}};
    UrlOpener opener = [](const std::string&) -> Status { return {}; };
    ASSERT_TRUE(
        register_account_commands(registry_, secrets_, server, opener, BrowserAuthPolling{1ms, 2})
            .ok());
  }
  CommandOutcome run(const std::string& name, const json& args = json::object()) {
    const CommandHandlers* handlers = registry_.find(name);
    EXPECT_NE(handlers, nullptr) << name;
    if (handlers == nullptr || !handlers->run_async) return {};
    return test::run_coroutine(handlers->run_async(args));
  }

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

  const auto no_value = run("set_secure_setting", json{{"key", "apiKey"}});
  EXPECT_FALSE(no_value.ok);
  EXPECT_FALSE(run("get_secure_setting", json{{"key", "apiKey"}}).ok);  // nothing stored
  for (const auto& line : capture.lines()) {
    EXPECT_EQ(line.text.find("s3cr3t"), std::string::npos) << line.text;
  }
}

TEST_F(AccountCommands, BrowserSignInRunsAsynchronouslyAndAnswersItsOwnError) {
  server_.enqueue(test::FakeResponse::json(200, "{}"));  // a session without a code
  const CommandHandlers* handlers = registry_.find("desktop_browser_auth");
  ASSERT_NE(handlers, nullptr);
  ASSERT_TRUE(handlers->run_async);
  const CommandOutcome outcome = test::run_coroutine(handlers->run_async(json::object()));
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.json, "\"Server error\"");
}

}  // namespace
}  // namespace quillon
