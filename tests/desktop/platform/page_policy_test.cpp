/*
 * Pins the exact Content-Security-Policy text built from a set of hosts and the way
 * prepare_html_page ties a page to it. The policy from base_policy goes in together with the HTML
 * and optional script hashes; out come the page with its nonce placeholders filled and a policy
 * that lists the same nonces. Page and policy therefore have to be served as a pair from one call.
 */
#include "desktop/native/platform/page_policy.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace quillon {
namespace {

// The expected policies show where each host goes: the first and third get both https and wss in
// connect-src, the second https only, and the fourth appears only in img-src.
const PolicyHosts kHosts{"session.example", "account.example", "live.example", "flags.example"};

// base-uri and form-action have no fallback; object-src and frame-src would fall back to 'self'.
TEST(PagePolicy, DirectivesInOrder) {
  EXPECT_EQ(base_policy(kHosts),
            "default-src 'self'; "
            "connect-src 'self' https://session.example wss://session.example https://account.example "
            "https://live.example wss://live.example; "
            "style-src 'self' 'unsafe-inline'; "
            "script-src 'self'; "
            "img-src 'self' data: https://flags.example; "
            "base-uri 'none'; form-action 'none'; object-src 'none'; frame-src 'none'");
}

TEST(PagePolicy, StyleNonceIsFilledInAndAddedToStyleSrc) {
  const std::string html = "<style nonce=\"__QUILLON_STYLE_NONCE__\">a{}</style>";
  const std::string_view hash = "'sha256-AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA='";
  const auto page = prepare_html_page(html, base_policy(kHosts), std::span(&hash, 1));

  std::smatch m;
  // Twenty-four base64 characters, padding included, carry 16 to 18 random-looking bytes. The
  // search needs page as a named object, since the match refers into its html.
  ASSERT_TRUE(std::regex_search(page.html, m, std::regex("nonce=\"([A-Za-z0-9+/=]{24})\"")));
  const std::string nonce = m[1];
  EXPECT_EQ(page.html.find("__QUILLON_STYLE_NONCE__"), std::string::npos);
  EXPECT_EQ(page.csp,
            "default-src 'self'; "
            "connect-src 'self' https://session.example wss://session.example https://account.example "
            "https://live.example wss://live.example; "
            "style-src 'self' 'unsafe-inline' 'nonce-" + nonce + "'; "
            "script-src 'self' 'sha256-AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA='; "
            "img-src 'self' data: https://flags.example; "
            "base-uri 'none'; form-action 'none'; object-src 'none'; frame-src 'none'");
}

TEST(PagePolicy, EveryResponseAndEveryPlaceholderGetsItsOwnNonce) {
  const std::string html = "<style nonce=\"__QUILLON_STYLE_NONCE__\"></style><style nonce=\"__QUILLON_STYLE_NONCE__\">"
                           "</style><script nonce=\"__QUILLON_SCRIPT_NONCE__\"></script>";
  // The set lives outside the loop, so uniqueness is checked over all 20 x 3 = 60 nonces and not
  // just within one page.
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    const auto page = prepare_html_page(html, base_policy(kHosts), {});
    // The regex is a named object because the iterator keeps a pointer to it while it walks the
    // page.
    const std::regex nonce_attr("nonce=\"([^\"]+)\"");
    int count = 0;
    for (auto it = std::sregex_iterator(page.html.begin(), page.html.end(), nonce_attr); it != std::sregex_iterator();
         ++it, ++count) {
      const std::string nonce = (*it)[1];
      EXPECT_TRUE(seen.insert(nonce).second) << "nonce reused: " << nonce;
      EXPECT_NE(page.csp.find("'nonce-" + nonce + "'"), std::string::npos);
    }
    EXPECT_EQ(count, 3);
    // The script nonce goes to script-src, the style nonces to style-src.
    const auto script_src = page.csp.substr(page.csp.find("script-src"));
    // Four quotes up to the first semicolon are 'self' and one 'nonce-...', two each. A style
    // nonce landing in script-src would add two more.
    EXPECT_EQ(std::count(script_src.begin(), script_src.begin() + script_src.find(';'), '\''), 4);
  }
}

TEST(PagePolicy, PlaceholderWithoutItsDirectiveStays) {
  // This policy has no style-src to carry a nonce, so both strings must come back unchanged.
  const auto page = prepare_html_page("<style nonce=\"__QUILLON_STYLE_NONCE__\">", "default-src 'self'", {});
  EXPECT_EQ(page.html, "<style nonce=\"__QUILLON_STYLE_NONCE__\">");
  EXPECT_EQ(page.csp, "default-src 'self'");
}

}  // namespace
}  // namespace quillon
