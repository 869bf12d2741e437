// The page security policy: the Content-Security-Policy that travels with every HTML page the
// shell serves, with fresh nonces for the page's inline style (and script) elements.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace quillon {

// The outside hosts the page may reach (bare host names; build constants, see
// desktop/native/platform/CMakeLists.txt).
struct PolicyHosts {
  std::string session_server;  // https + wss
  std::string account_site;    // https
  std::string live_service;    // https + wss
  std::string flag_images;     // https, images only
};

PolicyHosts default_policy_hosts();

// The configured policy: nine directives joined by "; ".
std::string base_policy(const PolicyHosts& hosts);

// Placeholders the page shell writes as nonce attribute values; each is replaced per response.
inline constexpr std::string_view kStyleNoncePlaceholder = "__QUILLON_STYLE_NONCE__";
inline constexpr std::string_view kScriptNoncePlaceholder = "__QUILLON_SCRIPT_NONCE__";

// A fresh nonce: 16 bytes from the kernel's random source, Base64 (24 characters).
std::string fresh_nonce();

struct PreparedPage {
  std::string html;  // the page with every placeholder replaced by its own fresh nonce
  std::string csp;   // the Content-Security-Policy header value for this response
};

// Prepares one HTML response: script nonces and `script_hashes` (sources in their quoted form,
// "'sha256-...'") join script-src, style nonces join style-src. A placeholder whose directive
// the policy lacks is left in the page untouched.
PreparedPage prepare_html_page(std::string html, std::string_view policy,
                               std::span<const std::string_view> script_hashes);

}  // namespace quillon
