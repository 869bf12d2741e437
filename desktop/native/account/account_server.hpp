// Where the account server is and how it may be reached. Production uses `production()`: the
// origin fixed at build time, https only, the system's trust store. Tests point a sign-in at a
// loopback fake instead.
#pragma once

#include "core/net/http/url_policy.hpp"

#include <string>

namespace quillon {

struct AccountServer {
  std::string origin;  // "https://host[:port]", no trailing slash
  net::SchemePolicy scheme_policy = net::SchemePolicy::https_only;
  std::string ca_file;  // empty: the system's trust store

  [[nodiscard]] static AccountServer production();
};

}  // namespace quillon
