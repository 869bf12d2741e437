/*
 * Prepares the Content-Security-Policy of an HTML response together with the page it protects. A
 * policy string is split at "; " into directives, the nonces written into the page are added to
 * script-src or style-src, and the directives are joined again with the same separator, so a
 * header fits only the page made with it. No state survives a call, and the nonces come from the
 * kernel's random source.
 */
#include "desktop/native/platform/page_policy.hpp"

#include <sys/random.h>

#include <array>
#include <cstdint>
#include <vector>

namespace quillon {
namespace {

// Packs three bytes into 24 bits and writes them as four characters of 6 bits; '=' stands for
// bytes the last group lacks. The single byte 0x4D gives v = 0x4D0000, indexes 19 and 16, thus
// "TQ==".
std::string base64(const unsigned char* data, std::size_t size) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < size; i += 3) {
    const std::uint32_t v = (std::uint32_t{data[i]} << 16) | (i + 1 < size ? std::uint32_t{data[i + 1]} << 8 : 0u) |
                            (i + 2 < size ? std::uint32_t{data[i + 2]} : 0u);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < size ? kAlphabet[(v >> 6) & 63] : '=';
    out += i + 2 < size ? kAlphabet[v & 63] : '=';
  }
  return out;
}

// The separator is exactly "; ", the one base_policy writes. An empty policy gives an empty list,
// and a trailing separator adds no empty entry.
std::vector<std::string> split_directives(std::string_view policy) {
  std::vector<std::string> out;
  while (!policy.empty()) {
    const std::size_t end = policy.find("; ");
    out.emplace_back(policy.substr(0, end));
    if (end == std::string_view::npos) break;
    policy.remove_prefix(end + 2);
  }
  return out;
}

// The name must end at a space or at the end of the text, so "script-src" does not match
// "script-src-elem". The first match wins; the pointer is valid only while the vector is not
// resized.
std::string* find_directive(std::vector<std::string>& directives, std::string_view name) {
  for (auto& d : directives) {
    if (d.size() >= name.size() && d.compare(0, name.size(), name) == 0 &&
        (d.size() == name.size() || d[name.size()] == ' ')) {
      return &d;
    }
  }
  return nullptr;
}

// Replaces each occurrence of `placeholder` with its own fresh nonce and adds the nonces to
// `directive`.
void fill_nonces(std::string& html, std::string_view placeholder, std::string& directive) {
  std::size_t pos = 0;
  while ((pos = html.find(placeholder, pos)) != std::string::npos) {
    const std::string nonce = fresh_nonce();
    html.replace(pos, placeholder.size(), nonce);
    // Searching resumes behind the inserted nonce, so inserted text is not scanned again.
    pos += nonce.size();
    directive += " 'nonce-" + nonce + "'";
  }
}

}  // namespace

PolicyHosts default_policy_hosts() {
  return {QUILLON_SESSION_HOST, QUILLON_ACCOUNT_HOST, QUILLON_LIVE_HOST, QUILLON_FLAG_HOST};
}

std::string base_policy(const PolicyHosts& h) {
  return "default-src 'self'; connect-src 'self' https://" + h.session_server + " wss://" + h.session_server +
         " https://" + h.account_site + " https://" + h.live_service + " wss://" + h.live_service +
         "; style-src 'self' 'unsafe-inline'; script-src 'self'; img-src 'self' data: https://" + h.flag_images +
         // Directives without a fallback to default-src, and the plug-in and frame kinds, which the
         // page never uses: no base address, no form submission, no embedded objects or frames.
         "; base-uri 'none'; form-action 'none'; object-src 'none'; frame-src 'none'";
}

std::string fresh_nonce() {
  std::array<unsigned char, 16> bytes{};
  std::size_t filled = 0;
  // getrandom may deliver fewer bytes than asked for, so the loop continues from what is already
  // filled.
  while (filled < bytes.size()) {
    const ssize_t n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n > 0) filled += static_cast<std::size_t>(n);
    // getrandom only fails with EINTR for requests this small once the pool is ready; retry.
  }
  return base64(bytes.data(), bytes.size());
}

PreparedPage prepare_html_page(std::string html, std::string_view policy,
                               std::span<const std::string_view> script_hashes) {
  auto directives = split_directives(policy);
  if (std::string* script = find_directive(directives, "script-src")) {
    fill_nonces(html, kScriptNoncePlaceholder, *script);
    for (const auto hash : script_hashes) {
      *script += ' ';
      *script += hash;
    }
  }
  if (std::string* style = find_directive(directives, "style-src")) {
    fill_nonces(html, kStyleNoncePlaceholder, *style);
  }
  std::string csp;
  for (const auto& d : directives) {
    if (!csp.empty()) csp += "; ";
    csp += d;
  }
  return {std::move(html), std::move(csp)};
}

}  // namespace quillon
