/*
 * Parses an address in one pass from left to right: clean the text, read the scheme, cut out the
 * authority, split it into host and port, then encode path and query. parse_url does this with one
 * position that moves through the cleaned text, and the first fault ends it with an error. The Url
 * methods only recombine the stored parts and rely on what the parser ensures, above all that the
 * port is unset when it equals the scheme's default.
 */
#include "core/net/url.hpp"

#include <algorithm>
#include <vector>

namespace quillon::net {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool is_c0_or_space(unsigned char c) { return c <= 0x20; }

// Changes ASCII letters only and does not depend on the locale.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Writes the high half of the byte, then the low half: 0xE9 gives 14 and 9, so "%E9". The unsigned
// parameter keeps the table index within 0 to 15.
void percent_encode_into(std::string& out, unsigned char c) {
  out.push_back('%');
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 0x0F]);
}

// The WHATWG path percent-encode set.
bool in_path_set(unsigned char c) {
  // '%' is not in the set, so an escape already present, such as "%20", is not encoded twice.
  // Bytes above 0x7E are encoded one by one, which covers UTF-8 text.
  return c < 0x20 || c > 0x7E || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' ||
         c == '?' || c == '`' || c == '{' || c == '}';
}

// The WHATWG special-query percent-encode set.
bool in_special_query_set(unsigned char c) {
  return c < 0x20 || c > 0x7E || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' ||
         c == '\'';
}

// Code points a domain may not contain (forbidden domain code points, ASCII part).
bool forbidden_in_host(unsigned char c) {
  // ':' matters because the port is split off at the last colon: "a:b:80" leaves "a:b" as the
  // host, which is refused here.
  return c <= 0x20 || c == 0x7F || c == '#' || c == '%' || c == '/' || c == ':' || c == '<' ||
         c == '>' || c == '?' || c == '@' || c == '[' || c == '\\' || c == ']' || c == '^' ||
         c == '|';
}

std::uint16_t default_port(std::string_view scheme) {
  return (scheme == "wss" || scheme == "https") ? 443 : 80;
}

// Resolves "." and ".." segments the way the URL rules do for special schemes.
std::string normalize_path(std::string_view raw) {
  // Empty segments are kept, so "/a//b" stays as it is, while "/a/b/../c" becomes "/a/c".
  std::vector<std::string> segments;
  std::size_t start = 1;  // raw starts with '/'
  while (true) {
    const std::size_t end = raw.find('/', start);
    const std::string_view segment =
        raw.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    const bool last = end == std::string_view::npos;
    if (segment == "..") {
      // At the root there is nothing to remove: "/../a" gives "/a".
      if (!segments.empty()) segments.pop_back();
      // A final dot segment leaves an empty one behind to keep the closing slash: "/a/b/.." gives
      // "/a/".
      if (last) segments.emplace_back();
    } else if (segment == ".") {
      if (last) segments.emplace_back();
    } else {
      segments.emplace_back(segment);
    }
    if (last) break;
    start = end + 1;
  }
  std::string out;
  for (const auto& segment : segments) {
    out += '/';
    out += segment;
  }
  return out.empty() ? "/" : out;
}

}  // namespace

bool Url::secure() const noexcept { return scheme == "wss" || scheme == "https"; }

std::uint16_t Url::effective_port() const noexcept {
  return port.value_or(default_port(scheme));
}

// has_query rather than the query text decides, so "/p?" keeps its question mark.
std::string Url::target() const { return has_query ? path + "?" + query : path; }

std::string Url::host_name() const {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    return host.substr(1, host.size() - 2);
  }
  return host;
}

std::string Url::host_header() const {
  return port ? host + ":" + std::to_string(*port) : host;
}

Result<Url> parse_url(std::string_view input) {
  // Leading and trailing C0 controls and spaces are dropped; tabs and line breaks anywhere too.
  while (!input.empty() && is_c0_or_space(static_cast<unsigned char>(input.front()))) {
    input.remove_prefix(1);
  }
  while (!input.empty() && is_c0_or_space(static_cast<unsigned char>(input.back()))) {
    input.remove_suffix(1);
  }
  // From here on, positions refer to this cleaned copy. The authority, host and port views below
  // point into it, so it must not change while they are in use.
  std::string text;
  text.reserve(input.size());
  for (char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') text.push_back(c);
  }

  Url url;
  // "example.com/x" has no colon and fails here. "example.com:80/x" passes as far as the scheme
  // list below, because a dot is a legal scheme character.
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || !is_alpha(text[0])) {
    return fail("relative URL without a base");
  }
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = text[i];
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') {
      return fail("relative URL without a base");
    }
    url.scheme.push_back(lower(c));
  }
  if (url.scheme != "ws" && url.scheme != "wss" && url.scheme != "http" &&
      url.scheme != "https") {
    return fail("unsupported URL scheme");
  }

  // Special schemes accept any run of '/' and '\' before the authority.
  std::size_t pos = colon + 1;
  while (pos < text.size() && (text[pos] == '/' || text[pos] == '\\')) ++pos;
  std::size_t authority_end = pos;
  while (authority_end < text.size() && text[authority_end] != '/' &&
         text[authority_end] != '\\' && text[authority_end] != '?' && text[authority_end] != '#') {
    ++authority_end;
  }
  std::string_view authority(text.data() + pos, authority_end - pos);
  // Only the authority is searched; an '@' in the path or query is accepted.
  if (authority.find('@') != std::string_view::npos) {
    return fail("credentials in a URL are not supported");
  }

  std::string_view host_part = authority;
  std::string_view port_part;
  bool has_port = false;
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return fail("invalid IPv6 address");
    // Colons belong to an IPv6 address, so a port is looked for only after the bracket:
    // "[::1]:8080" splits into "[::1]" and "8080".
    host_part = authority.substr(0, close + 1);
    const std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return fail("invalid IPv6 address");
      port_part = rest.substr(1);
      has_port = true;
    }
    for (char c : host_part.substr(1, host_part.size() - 2)) {
      if (!is_digit(c) && !(lower(c) >= 'a' && lower(c) <= 'f') && c != ':' && c != '.') {
        return fail("invalid IPv6 address");
      }
    }
    // Refuses "[]", which the character loop above lets through.
    if (host_part.size() <= 2) return fail("invalid IPv6 address");
  } else {
    const std::size_t port_colon = authority.rfind(':');
    if (port_colon != std::string_view::npos) {
      host_part = authority.substr(0, port_colon);
      port_part = authority.substr(port_colon + 1);
      has_port = true;
    }
    for (char c : host_part) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte >= 0x80) return fail("international host names are not supported");
      if (forbidden_in_host(byte)) return fail("invalid domain character");
    }
  }
  if (host_part.empty()) return fail("empty host");
  for (char c : host_part) url.host.push_back(lower(c));

  if (has_port && !port_part.empty()) {
    std::uint32_t value = 0;
    for (char c : port_part) {
      if (!is_digit(c)) return fail("invalid port number");
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
      // Checked after each digit, so the value is at most 65535 before the next multiplication and
      // cannot overflow 32 bits, however many digits follow.
      if (value > 65535) return fail("invalid port number");
    }
    if (value != default_port(url.scheme)) url.port = static_cast<std::uint16_t>(value);
  }

  // Path up to '?' or '#', with '\' read as '/'.
  pos = authority_end;
  std::string raw_path = "/";
  if (pos < text.size() && (text[pos] == '/' || text[pos] == '\\')) {
    raw_path.clear();
    while (pos < text.size() && text[pos] != '?' && text[pos] != '#') {
      // The backslash is replaced before the path is split, so normalize_path sees it as a
      // separator.
      const auto c = static_cast<unsigned char>(text[pos] == '\\' ? '/' : text[pos]);
      if (in_path_set(c)) {
        percent_encode_into(raw_path, c);
      } else {
        raw_path.push_back(static_cast<char>(c));
      }
      ++pos;
    }
  }
  url.path = normalize_path(raw_path);

  if (pos < text.size() && text[pos] == '?') {
    // Set even when nothing follows the '?', which target() then reproduces.
    url.has_query = true;
    ++pos;
    while (pos < text.size() && text[pos] != '#') {
      const auto c = static_cast<unsigned char>(text[pos]);
      if (in_special_query_set(c)) {
        percent_encode_into(url.query, c);
      } else {
        url.query.push_back(static_cast<char>(c));
      }
      ++pos;
    }
  }
  // A fragment is never sent in a request; it is dropped.
  return url;
}

std::string encode_query_value(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    // '%' is encoded too, so each value must pass through here just once: "a b" gives "a%20b", and
    // a second pass would give "a%2520b".
    if (is_alpha(ch) || is_digit(ch) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(ch);
    } else {
      percent_encode_into(out, c);
    }
  }
  return out;
}

}  // namespace quillon::net
