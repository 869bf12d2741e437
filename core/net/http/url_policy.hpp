// Which addresses the HTTP client may reach.
// Error texts name the fault only, never the address (its query may hold a key).
#pragma once

#include "core/util/result.hpp"

#include <string>
#include <string_view>

namespace quillon::net {

// Chosen by each caller for its server: production servers are https only; a test points the
// caller at a loopback fake over plain http.
enum class SchemePolicy {
  https_only,
  https_or_loopback_http,  // https anywhere, http only to 127.0.0.0/8, ::1 or localhost
  // https or http anywhere: only for content whose integrity is checked by other means (a
  // download verified against a digest obtained over https).
  http_or_https,
};

// Accepts an absolute http(s) URL that `policy` allows; anything else (another scheme, no host,
// user info, a malformed address) is refused.
[[nodiscard]] Status check_url(std::string_view url, SchemePolicy policy);

// `reference` (an absolute URL, or one relative to `base` as a Location header may give it)
// resolved against the absolute URL `base`. Fails with "invalid URL" when either is malformed.
[[nodiscard]] Result<std::string> resolve_url(std::string_view base, std::string_view reference);

// What may be shown of an absolute URL, or handed to another party, where the whole address may
// not (its path or query may hold a key): its host, and its origin "scheme://host[:port]/" (the
// port only when the URL names one). Fails with "invalid URL" when it is malformed.
struct UrlOrigin {
  std::string host;
  std::string origin;
};
[[nodiscard]] Result<UrlOrigin> url_origin(std::string_view url);

// True for "localhost" (any case, optional trailing dot), 127.0.0.0/8 in dotted form and ::1
// (with or without brackets). Names are not resolved.
[[nodiscard]] bool is_loopback_host(std::string_view host);

}  // namespace quillon::net
