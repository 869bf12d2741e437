/*
 * Takes URLs apart with libcurl's URL parser and decides whether the HTTP client may use them.
 * check_url and url_origin both go through parse_absolute, which hands back the parser handle with
 * the scheme and host already read; further parts are read from that handle on demand. resolve_url
 * only joins addresses and applies no policy, so its result needs check_url before it is fetched.
 */
#include "core/net/http/url_policy.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>

#include <memory>
#include <string>

#include "core/util/unicode.hpp"

namespace quillon::net {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};
struct CurlStringDeleter {
  void operator()(char* text) const noexcept { curl_free(text); }
};
using CurlString = std::unique_ptr<char, CurlStringDeleter>;

// An empty pointer covers both a part the URL lacks and a failed read. The text is a separate
// allocation of libcurl's, which is why it needs curl_free and a deleter of its own.
CurlString get_part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK) return CurlString{};
  return CurlString{text};
}

// An absolute URL taken apart; its scheme and host are there and not empty.
struct Parsed {
  std::unique_ptr<CURLU, UrlDeleter> handle;
  CurlString scheme;
  CurlString host;
};

Result<Parsed> parse_absolute(std::string_view url) {
  Parsed parsed{std::unique_ptr<CURLU, UrlDeleter>(curl_url()), {}, {}};
  if (!parsed.handle) return fail("out of memory");
  // libcurl wants a NUL-terminated string, which a string_view does not promise. The flag below
  // lets unknown schemes parse, so that check_url can refuse them with a message naming the
  // scheme.
  const std::string text(url);
  // No guessing of a missing scheme: the address must say what it is.
  if (curl_url_set(parsed.handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK) {
    return fail("invalid URL");
  }
  parsed.scheme = get_part(parsed.handle.get(), CURLUPART_SCHEME);
  parsed.host = get_part(parsed.handle.get(), CURLUPART_HOST);
  if (!parsed.scheme || !parsed.host || *parsed.host == '\0') return fail("invalid URL");
  return parsed;
}

}  // namespace

bool is_loopback_host(std::string_view host) {
  std::string name = unicode::to_lower(host);
  // Drops one trailing dot, so "LOCALHOST." is compared as "localhost".
  if (!name.empty() && name.back() == '.') name.pop_back();
  if (name == "localhost") return true;
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
    // inet_pton takes IPv6 without brackets: "[::1]" becomes "::1".
    name = name.substr(1, name.size() - 2);
  }
  in_addr v4{};
  if (inet_pton(AF_INET, name.c_str(), &v4) == 1) {
    return (ntohl(v4.s_addr) >> 24) == 127;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, name.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

Result<std::string> resolve_url(std::string_view base, std::string_view reference) {
  std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
  if (!handle) return fail("out of memory");
  const std::string base_text(base);
  const std::string reference_text(reference);
  if (curl_url_set(handle.get(), CURLUPART_URL, base_text.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
          CURLUE_OK ||
      curl_url_set(handle.get(), CURLUPART_URL, reference_text.c_str(),
                   CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return fail("invalid URL");
  }
  const CurlString resolved = get_part(handle.get(), CURLUPART_URL);
  if (!resolved) return fail("invalid URL");
  return std::string(resolved.get());
}

Result<UrlOrigin> url_origin(std::string_view url) {
  auto parsed = parse_absolute(url);
  if (!parsed) return std::move(parsed).take_error();
  const CurlString port = get_part(parsed->handle.get(), CURLUPART_PORT);  // none unless named
  UrlOrigin parts{parsed->host.get(), std::string(parsed->scheme.get()) + "://" + parsed->host.get()};
  if (port) parts.origin.append(":").append(port.get());
  parts.origin.push_back('/');
  return parts;
}

Status check_url(std::string_view url, SchemePolicy policy) {
  auto parsed = parse_absolute(url);
  if (!parsed) return std::move(parsed).take_error();
  const CurlString& scheme = parsed->scheme;
  const CurlString& host = parsed->host;
  // Tested before the scheme, so an address at fault in both gets this message.
  if (get_part(parsed->handle.get(), CURLUPART_USER)) return fail("user info in URLs is not allowed");
  const std::string_view scheme_name(scheme.get());
  if (scheme_name == "https") return {};
  if (scheme_name == "http") {
    if (policy == SchemePolicy::http_or_https) return {};
    if (policy == SchemePolicy::https_or_loopback_http && is_loopback_host(host.get())) return {};
    return fail("plain http is not allowed for this server (https required)");
  }
  return fail("URL scheme {} is not supported", scheme_name);
}

}  // namespace quillon::net
