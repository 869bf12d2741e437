// The HTTP client and the desktop's proxy settings, which it follows when no proxy variable is
// set. In this program GLib's default resolver is the scripted one (scripted_proxy_resolver.hpp);
// the cases against GNOME's real settings run a probe in processes of their own.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/net/http/curl_http_client.hpp"
#include "core/net/http/desktop_proxy.hpp"
#include "core/util/log.hpp"
#include "tests/core/net/http/scripted_proxy_resolver.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/fake_http_server.hpp"
#include "tests/support/scoped_env.hpp"

namespace quillon::net {
namespace {

using namespace std::chrono_literals;
using test::Child;
using test::FakeHttpServer;
using test::FakeResponse;
using test::proxy_lookups;
using test::ProxyScript;
using test::ScopedEnv;
using test::ScopedProxyScript;

std::string first_line(const test::RecordedRequest& request) {
  return request.method + " " + request.target;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

TEST(CurlProxyFor, TheFirstUsableAnswerDecides) {
  struct Case {
    std::vector<std::string> answers;
    std::optional<std::string> proxy;  // "" is a direct connection; none: nothing usable
  };
  const Case cases[] = {
      {{}, std::nullopt},
      {{"direct://"}, ""},
      {{"direct://", "http://127.0.0.1:3128"}, ""},
      {{"http://127.0.0.1:3128"}, "http://127.0.0.1:3128"},
      {{"http://alice:s%40cret@proxy.corp:8080"}, "http://alice:s%40cret@proxy.corp:8080"},
      {{"https://proxy.corp:443"}, "https://proxy.corp:443"},
      {{"http://[::1]:3128"}, "http://[::1]:3128"},
      {{"HTTP://Proxy.Corp:3128"}, "http://Proxy.Corp:3128"},
      // GNOME's SOCKS setting, and libproxy's "socks://", arrive as three answers.
      {{"socks5://127.0.0.1:1080", "socks4a://127.0.0.1:1080", "socks4://127.0.0.1:1080"},
       "socks5h://127.0.0.1:1080"},
      {{"socks4a://127.0.0.1:1080"}, "socks4a://127.0.0.1:1080"},
      {{"socks4://127.0.0.1:1080"}, "socks4://127.0.0.1:1080"},
      // Kinds libcurl or GLib do not speak, and malformed answers, are passed over.
      {{"ftp://proxy.corp:21", "http://proxy.corp:3128"}, "http://proxy.corp:3128"},
      {{"socks://proxy.corp:1080", "direct://"}, ""},
      {{"http://", "not a proxy", "socks5://proxy.corp:1080"}, "socks5h://proxy.corp:1080"},
      {{"ftp://proxy.corp:21"}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(curl_proxy_for(c.answers), c.proxy) << ::testing::PrintToString(c.answers);
  }
}

TEST(WithoutCredentials, DropsTheUserInformationOfEveryUrl) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://alice:s3cret@proxy.corp:8080", "http://proxy.corp:8080"},
      {"no PAC file at http://bob:pw@pac.corp/proxy.pac (404)",
       "no PAC file at http://pac.corp/proxy.pac (404)"},
      {"socks5://u@a:1 then https://u:p@[::1]:3128/x", "socks5://a:1 then https://[::1]:3128/x"},
      {"http://proxy.corp/path@not-a-user", "http://proxy.corp/path@not-a-user"},
      {"mail alice@corp, then http://proxy.corp", "mail alice@corp, then http://proxy.corp"},
      {"", ""},
  };
  for (const auto& [text, cleaned] : cases) EXPECT_EQ(without_credentials(text), cleaned) << text;
}

TEST(ProxyVariablesSet, AnyNonEmptyVariableCounts) {
  const char* const names[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                               "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
  ScopedEnv cleared[8] = {{names[0], nullptr}, {names[1], nullptr}, {names[2], nullptr},
                          {names[3], nullptr}, {names[4], nullptr}, {names[5], nullptr},
                          {names[6], nullptr}, {names[7], nullptr}};
  EXPECT_FALSE(proxy_variables_set());
  for (const char* name : names) {
    {
      ScopedEnv empty(name, "");
      EXPECT_FALSE(proxy_variables_set()) << name;
    }
    ScopedEnv set(name, "x");
    EXPECT_TRUE(proxy_variables_set()) << name;
  }
}

// In this program "the desktop" is the scripted resolver; the cases choose its answers.
class DesktopAnswerTest : public ::testing::Test {
 protected:
  std::shared_ptr<CurlHttpClient> client(std::chrono::milliseconds connect_timeout) {
    HttpClientOptions options;
    options.timeout = 10s;
    options.connect_timeout = connect_timeout;
    options.scheme_policy = SchemePolicy::https_or_loopback_http;
    auto created = CurlHttpClient::create(options);
    EXPECT_TRUE(created.ok());
    return std::move(created).value();
  }

  static std::vector<std::string> warnings(const log::Capture& capture) {
    std::vector<std::string> found;
    for (const log::Line& line : capture.lines()) {
      if (line.level == spdlog::level::warn) found.push_back(line.text);
    }
    return found;
  }

  ScopedEnv proxies_[8] = {{"http_proxy", nullptr},  {"HTTP_PROXY", nullptr},
                           {"https_proxy", nullptr}, {"HTTPS_PROXY", nullptr},
                           {"all_proxy", nullptr},   {"ALL_PROXY", nullptr},
                           {"no_proxy", nullptr},    {"NO_PROXY", nullptr}};
  FakeHttpServer proxy_;
  FakeHttpServer target_;
};

TEST_F(DesktopAnswerTest, TheAnswerIsUsedAndOnlyTheOriginIsAsked) {
  proxy_.set_handler([](const test::RecordedRequest&) { return FakeResponse::json(502, ""); });
  ScopedProxyScript script({{"ftp://127.0.0.1:21", proxy_.url()}, "", false});
  const std::size_t before = proxy_lookups().size();
  HttpRequest request;
  request.url = "https://quillon.localhost/v1/check?key=SECRET";
  EXPECT_FALSE(client(5s)->send(request).ok());  // the fake proxy refuses the tunnel
  const auto seen = proxy_.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(first_line(seen[0]), "CONNECT quillon.localhost:443");
  const auto asked = proxy_lookups();
  ASSERT_EQ(asked.size(), before + 1);
  EXPECT_EQ(asked.back(), "https://quillon.localhost/");
}

// A lookup that fails, or answers only with proxies that cannot be used, means a direct
// connection and one warning, which names the host but no path, query or credentials.
TEST_F(DesktopAnswerTest, NoUsableAnswerConnectsDirectlyWithAWarningFreeOfSecrets) {
  struct Case {
    ProxyScript script;
    const char* warning;  // a part the warning holds
  };
  const Case cases[] = {
      {{{}, "no PAC file at http://alice:s3cret@pac.localhost/proxy.pac", false},
       "could not be read for 127.0.0.1: no PAC file at http://pac.localhost/proxy.pac"},
      {{{"ftp://alice:s3cret@127.0.0.1:21", "alice:s3cret@127.0.0.1"}, "", false},
       "None of the desktop's proxies for 127.0.0.1 can be used (ftp, unreadable)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.warning);
    ScopedProxyScript script(c.script);
    target_.enqueue(FakeResponse::json(200, "{}"));
    const std::size_t before = target_.request_count();
    log::Capture capture;
    HttpRequest request;
    request.url = target_.url("/v1/check?key=SECRET");
    auto response = client(5s)->send(request);
    ASSERT_TRUE(response.ok()) << response.error();
    EXPECT_EQ(target_.request_count(), before + 1);
    const auto lines = warnings(capture);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(c.warning), std::string::npos) << lines[0];
    for (const char* secret : {"s3cret", "alice", "SECRET", "/v1/check"}) {
      EXPECT_EQ(lines[0].find(secret), std::string::npos) << lines[0];
    }
  }
}

// The lookup may use half of the connect time-out; the direct connection then gets the rest.
TEST_F(DesktopAnswerTest, AStalledLookupIsCancelledAtHalfTheConnectTimeOut) {
  target_.enqueue(FakeResponse::json(200, "{}"));
  ScopedProxyScript script({{}, "", true});
  log::Capture capture;
  HttpRequest request;
  request.url = target_.url("/x");
  const auto started = std::chrono::steady_clock::now();
  auto response = client(800ms)->send(request);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(target_.request_count(), 1u);
  EXPECT_GE(took, 400ms);
  EXPECT_LT(took, 5s);
  const auto lines = warnings(capture);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("no answer for 127.0.0.1 within 400 ms"), std::string::npos) << lines[0];
}

TEST_F(DesktopAnswerTest, TheStopFlagEndsAStalledLookup) {
  ScopedProxyScript script({{}, "", true});
  std::atomic<bool> stop{false};
  HttpRequest request;
  request.url = target_.url("/x");
  request.stop = &stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(200ms);
    stop = true;
  });
  const auto started = std::chrono::steady_clock::now();
  auto response = client(60s)->send(request);
  stopper.join();
  ASSERT_FALSE(response.ok());
  EXPECT_EQ(response.error(), "request stopped");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_EQ(target_.request_count(), 0u);
}

// A private GSettings keyfile store, written with the gsettings tool as a user's desktop would be.
class DesktopSettings {
 public:
  DesktopSettings() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "quillon-proxy-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) home_ = pattern;
  }
  ~DesktopSettings() {
    std::error_code ignored;
    if (!home_.empty()) std::filesystem::remove_all(home_, ignored);
  }
  DesktopSettings(const DesktopSettings&) = delete;
  DesktopSettings& operator=(const DesktopSettings&) = delete;

  // The environment under which a process reads this store through GNOME's proxy resolver.
  [[nodiscard]] std::vector<std::string> environment() const {
    return {"GSETTINGS_BACKEND=keyfile", "XDG_CONFIG_HOME=" + home_.string(),
            "XDG_CURRENT_DESKTOP=GNOME"};
  }

  // `gsettings set <schema> <key> <value>`; false when the tool failed.
  bool set(const std::string& schema, const std::string& key, const std::string& value) const {
    std::vector<std::string> env = environment();
    Child tool({"gsettings", "set", schema, key, value}, home_, env, home_ / "gsettings.log");
    const std::optional<int> status = tool.wait(30s);
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
  }

  [[nodiscard]] const std::filesystem::path& home() const { return home_; }

 private:
  std::filesystem::path home_;
};

// Runs the one-request probe under `env` and returns what it printed.
std::string run_probe(const std::string& url, const std::vector<std::string>& env,
                      const std::filesystem::path& folder) {
  const std::filesystem::path output = folder / "probe.out";
  Child probe({QUILLON_DESKTOP_PROXY_PROBE, url}, folder, env, output);
  const std::optional<int> status = probe.wait(60s);
  EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "probe did not finish";
  std::ifstream in(output);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every case starts without proxy variables and without a resolver forced by the environment.
class DesktopProxyTest : public ::testing::Test {
 protected:
  ScopedEnv proxies_[9] = {
      {"http_proxy", nullptr},  {"HTTP_PROXY", nullptr}, {"https_proxy", nullptr},
      {"HTTPS_PROXY", nullptr}, {"all_proxy", nullptr},  {"ALL_PROXY", nullptr},
      {"no_proxy", nullptr},    {"NO_PROXY", nullptr},   {"GIO_USE_PROXY_RESOLVER", nullptr}};
};

// The desktop's proxy is a loopback fake that notes the first line of each request (and answers
// 502); so is the one a variable names. Requested hosts end in .localhost, which libcurl maps to
// loopback itself, so a request that bypasses every proxy reaches the loopback target server and
// nothing leaves the machine. The settings' ignore list is emptied where the host must not be
// excluded (GNOME's default list holds "localhost", which also covers its subdomains).
TEST_F(DesktopProxyTest, RequestsFollowTheDesktopSettingsUnlessAVariableIsSet) {
  enum class Via { desktop_proxy, variable_proxy, direct };
  struct Case {
    const char* name;
    const char* mode;
    const char* ignore_hosts;
    const char*
        variable;     // "NAME=value" set for the probe ({variable} is that proxy's URL), or null
    const char* url;  // {target}: the target server's port
    Via via;
    const char* first_line;  // as the server named by `via` saw it
  };
  const Case cases[] = {
      {"https through the desktop's proxy", "manual", "[]", nullptr,
       "https://quillon.localhost/update?key=k", Via::desktop_proxy,
       "CONNECT quillon.localhost:443"},
      {"http through the desktop's proxy", "manual", "[]", nullptr,
       "http://quillon.localhost:{target}/x?q=1", Via::desktop_proxy,
       "GET http://quillon.localhost:{target}/x?q=1"},
      {"host in ignore-hosts", "manual", "['quillon.localhost']", nullptr,
       "http://quillon.localhost:{target}/x", Via::direct, "GET /x"},
      {"mode none", "none", "[]", nullptr, "http://quillon.localhost:{target}/x", Via::direct,
       "GET /x"},
      {"HTTPS_PROXY wins", "manual", "[]", "HTTPS_PROXY={variable}",
       "https://quillon.localhost/update", Via::variable_proxy, "CONNECT quillon.localhost:443"},
      {"NO_PROXY alone wins", "manual", "[]", "NO_PROXY=quillon.localhost",
       "http://quillon.localhost:{target}/x", Via::direct, "GET /x"},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttpServer desktop_proxy;
    FakeHttpServer variable_proxy;
    FakeHttpServer target;
    for (FakeHttpServer* proxy : {&desktop_proxy, &variable_proxy}) {
      proxy->set_handler([](const test::RecordedRequest&) { return FakeResponse::json(502, ""); });
    }
    target.set_handler([](const test::RecordedRequest&) { return FakeResponse::json(200, "{}"); });

    DesktopSettings settings;
    ASSERT_FALSE(settings.home().empty());
    const std::string port = std::to_string(desktop_proxy.port());
    for (const char* schema : {"org.gnome.system.proxy.http", "org.gnome.system.proxy.https"}) {
      ASSERT_TRUE(settings.set(schema, "host", "127.0.0.1"));
      ASSERT_TRUE(settings.set(schema, "port", port));
    }
    ASSERT_TRUE(settings.set("org.gnome.system.proxy", "ignore-hosts", c.ignore_hosts));
    ASSERT_TRUE(settings.set("org.gnome.system.proxy", "mode", c.mode));

    std::vector<std::string> env = settings.environment();
    if (c.variable != nullptr)
      env.push_back(replace_all(c.variable, "{variable}", variable_proxy.url()));
    const std::string target_port = std::to_string(target.port());
    const std::string output =
        run_probe(replace_all(c.url, "{target}", target_port), env, settings.home());
    SCOPED_TRACE(output);

    FakeHttpServer* expected = c.via == Via::desktop_proxy    ? &desktop_proxy
                               : c.via == Via::variable_proxy ? &variable_proxy
                                                              : &target;
    for (FakeHttpServer* server : {&desktop_proxy, &variable_proxy, &target}) {
      const auto seen = server->requests();
      if (server != expected) {
        EXPECT_TRUE(seen.empty()) << "also seen by another server: " << first_line(seen.front());
        continue;
      }
      if (seen.size() != 1u) {
        ADD_FAILURE() << "requests seen by the expected server: " << seen.size();
        continue;
      }
      EXPECT_EQ(first_line(seen[0]), replace_all(c.first_line, "{target}", target_port));
    }
  }
}

}  // namespace
}  // namespace quillon::net
