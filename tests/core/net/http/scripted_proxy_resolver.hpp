// A proxy resolver with scripted answers, installed as GLib's default for the whole test program
// (through GIO's own extension point, before any case runs). It keeps the machine's desktop proxy
// settings away from every case here, and lets a case choose what "the desktop" answers: proxies,
// a failure, or no answer until the lookup is cancelled.
//
// Thread-safety: every function may be called from any thread.
#pragma once

#include <string>
#include <vector>

namespace quillon::test {

struct ProxyScript {
  std::vector<std::string> answers{"direct://"};
  std::string error;   // when not empty, each lookup fails with this message
  bool stall = false;  // when set, a lookup answers only when it is cancelled
};

// Sets the script for its lifetime; the default one (a direct connection) comes back after.
class ScopedProxyScript {
 public:
  explicit ScopedProxyScript(ProxyScript script);
  ~ScopedProxyScript();
  ScopedProxyScript(const ScopedProxyScript&) = delete;
  ScopedProxyScript& operator=(const ScopedProxyScript&) = delete;
};

// Every address the resolver was asked about, in order, since the program started.
[[nodiscard]] std::vector<std::string> proxy_lookups();

}  // namespace quillon::test
