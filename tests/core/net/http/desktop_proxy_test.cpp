// The HTTP client and the desktop's proxy settings (GNOME's, read through GLib's default proxy
// resolver) when no proxy variable is set.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.hpp"
#include "tests/support/fake_http_server.hpp"
#include "tests/support/scoped_env.hpp"

namespace quillon::net {
namespace {

using namespace std::chrono_literals;
using test::Child;
using test::FakeHttpServer;
using test::FakeResponse;
using test::ScopedEnv;

std::string first_line(const test::RecordedRequest& request) {
  return request.method + " " + request.target;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A private GSettings keyfile store, written with the gsettings tool as a user's desktop would be.
class DesktopSettings {
 public:
  DesktopSettings() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillon-proxy-XXXXXX").string();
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
    return {"GSETTINGS_BACKEND=keyfile", "XDG_CONFIG_HOME=" + home_.string(), "XDG_CURRENT_DESKTOP=GNOME"};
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
  ScopedEnv proxies_[9] = {{"http_proxy", nullptr}, {"HTTP_PROXY", nullptr},  {"https_proxy", nullptr},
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
    const char* variable;  // "NAME=value" set for the probe ({variable} is that proxy's URL), or null
    const char* url;       // {target}: the target server's port
    Via via;
    const char* first_line;  // as the server named by `via` saw it
  };
  const Case cases[] = {
      {"https through the desktop's proxy", "manual", "[]", nullptr, "https://quillon.localhost/update?key=k",
       Via::desktop_proxy, "CONNECT quillon.localhost:443"},
      {"http through the desktop's proxy", "manual", "[]", nullptr, "http://quillon.localhost:{target}/x?q=1",
       Via::desktop_proxy, "GET http://quillon.localhost:{target}/x?q=1"},
      {"host in ignore-hosts", "manual", "['quillon.localhost']", nullptr, "http://quillon.localhost:{target}/x",
       Via::direct, "GET /x"},
      {"mode none", "none", "[]", nullptr, "http://quillon.localhost:{target}/x", Via::direct, "GET /x"},
      {"HTTPS_PROXY wins", "manual", "[]", "HTTPS_PROXY={variable}", "https://quillon.localhost/update",
       Via::variable_proxy, "CONNECT quillon.localhost:443"},
      {"NO_PROXY alone wins", "manual", "[]", "NO_PROXY=quillon.localhost", "http://quillon.localhost:{target}/x",
       Via::direct, "GET /x"},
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
    if (c.variable != nullptr) env.push_back(replace_all(c.variable, "{variable}", variable_proxy.url()));
    const std::string target_port = std::to_string(target.port());
    const std::string output = run_probe(replace_all(c.url, "{target}", target_port), env, settings.home());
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
