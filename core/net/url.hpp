// Parsing of the ws / wss / http / https addresses the service clients talk to.
//
// The parser follows the WHATWG URL rules for these special schemes as far as our addresses
// need them: scheme and host are lower-cased, a port equal to the scheme's default is dropped,
// an empty path becomes "/", and characters that the rules escape in the path and the query are
// percent-encoded. User info and non-ASCII host names are refused rather than guessed at.
// Error texts describe the fault only; they never quote the address, whose query may hold a key.
#pragma once

#include "core/util/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillon::net {

struct Url {
  std::string scheme;                 // "ws", "wss", "http" or "https"
  std::string host;                   // lower-case name, dotted IPv4, or "[v6]" with brackets
  std::optional<std::uint16_t> port;  // only when the address names a non-default port
  std::string path;                   // starts with '/'
  std::string query;                  // without the '?'; empty when there is none
  bool has_query = false;

  // True for wss and https.
  [[nodiscard]] bool secure() const noexcept;
  // The explicit port, else 443 for secure schemes and 80 otherwise.
  [[nodiscard]] std::uint16_t effective_port() const noexcept;
  // The request target: path, then '?' and the query when there is one.
  [[nodiscard]] std::string target() const;
  // The host as a resolver and TLS peer name want it (IPv6 without brackets).
  [[nodiscard]] std::string host_name() const;
  // The Host header value: the host, then ":port" when the address names one.
  [[nodiscard]] std::string host_header() const;
};

[[nodiscard]] Result<Url> parse_url(std::string_view text);

// Percent-encodes `value` for use as one query value: everything but ASCII letters, digits and
// "-._~" is written as %XX, so '&', '=', '+', '#' and spaces cannot change the query's meaning.
[[nodiscard]] std::string encode_query_value(std::string_view value);

}  // namespace quillon::net
