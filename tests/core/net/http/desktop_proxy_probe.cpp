// Sends one request with the real HTTP client and prints its outcome on standard output:
// "status <code>" or "error <text>" (log lines go to standard error).
//
// The desktop-proxy tests run it once per case, in a process of its own, because GLib chooses
// its default proxy resolver and its settings store once per process, from the environment the
// case gives it (XDG_CURRENT_DESKTOP, GSETTINGS_BACKEND, XDG_CONFIG_HOME).
#include <chrono>
#include <cstdio>

#include "core/net/http/curl_http_client.hpp"

int main(int argc, char** argv) {
  using namespace std::chrono_literals;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s URL\n", argv[0]);
    return 2;
  }
  quillon::net::HttpClientOptions options;
  options.timeout = 10s;
  options.connect_timeout = 5s;
  options.scheme_policy = quillon::net::SchemePolicy::http_or_https;
  auto client = quillon::net::CurlHttpClient::create(options);
  if (!client.ok()) {
    std::printf("error %s\n", client.error().c_str());
    return 1;
  }
  quillon::net::HttpRequest request;
  request.url = argv[1];
  auto response = (*client)->send(request);
  if (response.ok()) {
    std::printf("status %d\n", response->status);
  } else {
    std::printf("error %s\n", response.error().c_str());
  }
  return 0;
}
