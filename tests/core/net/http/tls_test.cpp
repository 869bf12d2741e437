// TLS peers are always verified. The server is `openssl s_server` with a throw-away self-signed
// certificate for 127.0.0.1, started on a loopback port for each test.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "core/net/http/curl_http_client.hpp"
#include "tests/support/scoped_env.hpp"

// Declared at global scope because inside the namespace it would name a different variable. It
// hands this process's environment to the spawned server.
extern char** environ;

namespace quillon::net {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Binding with port 0 lets the kernel pick an unused port, which getsockname then reads back. The
// socket is closed before returning so that openssl can bind the same number.
std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// Tests only that a TCP connection is taken; no TLS handshake is made.
bool accepts(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return ok;
}

class TlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/quillon-tls-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    cert_ = (dir_ / "cert.pem").string();
    const std::string key = (dir_ / "key.pem").string();
    // The certificate signs itself, so the same file also serves as the client's CA file. Its only
    // alternative name is the IP address, which is why localhost must fail later. The key has no
    // passphrase, so the server starts without a prompt.
    const std::string make = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=127.0.0.1"
                             " -addext subjectAltName=IP:127.0.0.1 -keyout " +
                             key + " -out " + cert_ + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(make.c_str()), 0) << "openssl could not make a certificate";
    port_ = free_port();
    const std::string accept = "127.0.0.1:" + std::to_string(port_);
    // With -www the server answers a GET with a status page, which gives the test its 200. The
    // list must end in a null pointer.
    const char* argv[] = {"openssl", "s_server", "-quiet", "-www", "-accept", accept.c_str(),
                          "-cert", cert_.c_str(), "-key", key.c_str(), nullptr};
    ASSERT_EQ(::posix_spawnp(&server_, "openssl", nullptr, nullptr, const_cast<char**>(argv),
                             environ),
              0);
    // Polls for about two seconds at most (200 tries, 10 ms apart), as the spawn returns before
    // the server listens.
    for (int i = 0; i < 200 && !accepts(port_); ++i) std::this_thread::sleep_for(10ms);
  }
  void TearDown() override {
    // The pid stays 0 when SetUp stops before the spawn, and kill with pid 0 would signal the
    // test's own process group. The wait reaps the child.
    if (server_ > 0) {
      ::kill(server_, SIGTERM);
      ::waitpid(server_, nullptr, 0);
    }
    fs::remove_all(dir_);
  }

  // Creates a new client for each call, because the CA file is fixed when the client is created.
  Result<HttpResponse> get(const std::string& host, const std::string& ca_file) {
    HttpClientOptions options;
    options.timeout = 5s;
    options.ca_file = ca_file;
    auto client = CurlHttpClient::create(options);
    EXPECT_TRUE(client.ok());
    HttpRequest request;
    request.url = "https://" + host + ":" + std::to_string(port_) + "/";
    return (*client)->send(request);
  }

  test::ScopedEnv no_proxy_[4] = {{"https_proxy", nullptr}, {"HTTPS_PROXY", nullptr},
                                  {"all_proxy", nullptr}, {"ALL_PROXY", nullptr}};
  fs::path dir_;
  std::string cert_;
  std::uint16_t port_ = 0;
  pid_t server_ = 0;
};

TEST_F(TlsTest, PeersAreVerified) {
  auto trusted = get("127.0.0.1", cert_);
  ASSERT_TRUE(trusted.ok()) << trusted.error();
  EXPECT_EQ(trusted->status, 200);

  // Each refusal changes one thing from the passing request above: first the CA file, then the
  // host name.
  EXPECT_FALSE(get("127.0.0.1", "").ok()) << "an untrusted certificate was accepted";
  EXPECT_FALSE(get("localhost", cert_).ok()) << "a certificate for another name was accepted";
}

}  // namespace
}  // namespace quillon::net
