/*
 * Table-driven checks of the HTTP helpers: status texts, the URL policy, reference resolution,
 * origins and charset decoding. A table row pairs an input with the exact result wanted, and a
 * failure prints the input, error or content type so the row can be found. The URL helpers are
 * separate steps: resolving a reference applies no scheme policy, which is the job of check_url.
 * Refused addresses must also yield errors that do not repeat them.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/net/http/charset.hpp"
#include "core/net/http/status_phrase.hpp"
#include "core/net/http/url_policy.hpp"

namespace quillon::net {
namespace {

TEST(StatusPhrase, KnownAndUnknownCodes) {
  EXPECT_EQ(http_status_text(404), "404 Not Found");
  EXPECT_EQ(http_status_text(401), "401 Unauthorized");
  EXPECT_EQ(http_status_text(503), "503 Service Unavailable");
  // An unknown code keeps its number in the text and only the phrase becomes a placeholder; the
  // phrase function leaves the number out.
  EXPECT_EQ(http_status_text(599), "599 <unknown status code>");
  EXPECT_EQ(http_status_phrase(299), "<unknown status code>");
}

TEST(UrlPolicy, SchemesAndHosts) {
  struct Case {
    const char* url;
    SchemePolicy policy;
    bool allowed;
  };
  const Case cases[] = {
      {"https://accounts.example.com/api", SchemePolicy::https_only, true},
      {"http://127.0.0.1:8080/api", SchemePolicy::https_only, false},
      {"http://127.0.0.1:8080/api", SchemePolicy::https_or_loopback_http, true},
      {"http://127.8.9.10/", SchemePolicy::https_or_loopback_http, true},
      {"http://[::1]:9/", SchemePolicy::https_or_loopback_http, true},
      {"http://LocalHost/", SchemePolicy::https_or_loopback_http, true},
      {"http://example.com/", SchemePolicy::https_or_loopback_http, false},
      {"http://128.0.0.1/", SchemePolicy::https_or_loopback_http, false},
      {"http://localhost.example.com/", SchemePolicy::https_or_loopback_http, false},
      {"ftp://127.0.0.1/", SchemePolicy::https_or_loopback_http, false},
      {"http://example.com/file", SchemePolicy::http_or_https, true},
      {"https://example.com/file", SchemePolicy::http_or_https, true},
      {"ftp://example.com/file", SchemePolicy::http_or_https, false},
      {"http://user:pw@example.com/", SchemePolicy::http_or_https, false},
      {"wss://example.com/", SchemePolicy::https_only, false},
      {"https://user:pw@example.com/", SchemePolicy::https_only, false},
      {"example.com/path", SchemePolicy::https_only, false},
      {"", SchemePolicy::https_only, false},
  };
  for (const Case& c : cases) {
    const Status result = check_url(c.url, c.policy);
    EXPECT_EQ(result.ok(), c.allowed) << c.url;
    // Errors may end up in logs, so a refusal must name neither the host nor the password. Rows
    // that contain neither string pass these two checks trivially.
    if (!result.ok()) {
      EXPECT_EQ(result.error().find("example.com"), std::string::npos) << result.error();
      EXPECT_EQ(result.error().find("pw"), std::string::npos) << result.error();
    }
  }
}

TEST(UrlPolicy, ReferencesResolveAgainstTheirBase) {
  // The last segment of the base path, y, and the query are dropped before a relative reference is
  // joined: z lands in /x/, and ../z climbs one level to the root. An absolute reference replaces
  // the base entirely, even with a file scheme, so a caller that follows one has to apply the
  // policy to the result.
  const std::string base = "https://a.example/x/y?q=1";
  const std::pair<const char*, const char*> cases[] = {
      {"/z", "https://a.example/z"},
      {"z", "https://a.example/x/z"},
      {"../z?k=v", "https://a.example/z?k=v"},
      {"//b.example/p", "https://b.example/p"},
      {"https://c.example:8443/p", "https://c.example:8443/p"},
      {"file:///etc/passwd", "file:///etc/passwd"},
  };
  for (const auto& [reference, expected] : cases) {
    const auto resolved = resolve_url(base, reference);
    ASSERT_TRUE(resolved.ok()) << reference;
    EXPECT_EQ(*resolved, expected) << reference;
  }
  // A bad reference and a bad base give the same fixed text, with nothing of the input in it.
  EXPECT_EQ(resolve_url(base, "http://[bad").error(), "invalid URL");
  EXPECT_EQ(resolve_url("not a url", "/z").error(), "invalid URL");
}

// The origin keeps a port only when the URL names one, and never user information, a path, a
// query or a fragment.
TEST(UrlPolicy, AnOriginHoldsNothingBeyondSchemeHostAndPort) {
  struct Case {
    const char* url;
    const char* host;
    const char* origin;
  };
  // The scheme comes back in lower case but the host keeps its spelling, so code comparing hosts
  // must fold case itself. An IPv6 host keeps its brackets in both fields.
  const Case cases[] = {
      {"https://quillon.app/v1/check?key=SECRET#top", "quillon.app", "https://quillon.app/"},
      {"http://127.0.0.1:8080/x", "127.0.0.1", "http://127.0.0.1:8080/"},
      {"https://alice:pw@[::1]:3128/p", "[::1]", "https://[::1]:3128/"},
      {"HTTPS://Quillon.App", "Quillon.App", "https://Quillon.App/"},
  };
  for (const Case& c : cases) {
    const auto parts = url_origin(c.url);
    ASSERT_TRUE(parts.ok()) << c.url;
    EXPECT_EQ(parts->host, c.host) << c.url;
    EXPECT_EQ(parts->origin, c.origin) << c.url;
  }
  // A file URL parses but has no host, so it has no origin here and is refused like malformed
  // input.
  for (const char* bad : {"", "quillon.app/v1", "http://[bad", "file:///etc/passwd"}) {
    EXPECT_EQ(url_origin(bad).error(), "invalid URL") << bad;
  }
}

TEST(Charset, ParameterAndLabels) {
  EXPECT_EQ(content_type_charset("text/html; charset=ISO-8859-1"), "ISO-8859-1");
  EXPECT_EQ(content_type_charset("text/html;foo=1; Charset=\"koi8-r\""), "koi8-r");
  EXPECT_EQ(content_type_charset("application/json"), std::nullopt);
  // Labels are matched after trimming blanks and folding case, and several map to a wider encoding
  // than they name: us-ascii gives windows-1252.
  EXPECT_EQ(encoding_for_label(" Latin1 "), "windows-1252");
  EXPECT_EQ(encoding_for_label("us-ascii"), "windows-1252");
  EXPECT_EQ(encoding_for_label("sjis"), "Shift_JIS");
  EXPECT_EQ(encoding_for_label("utf-16"), "UTF-16LE");
  EXPECT_EQ(encoding_for_label("no-such-charset"), std::nullopt);
}

TEST(Charset, DecodesBodiesToUtf8) {
  struct Case {
    std::string body;
    const char* content_type;
    std::string expected;
  };
  // A byte order mark outranks the declared charset: FF FE 61 00 E9 00 is read as UTF-16LE despite
  // iso-8859-1 and gives a, é. An unknown or absent charset falls back to UTF-8, and an invalid
  // byte becomes U+FFFD. Bodies with zero bytes carry an explicit length, since a plain literal
  // would end at the first zero. Literals are split where a following letter would otherwise be
  // read as part of the hex escape.
  const Case cases[] = {
      {"caf\xE9", "text/plain; charset=iso-8859-1", "caf\xC3\xA9"},
      {"\x80", "text/plain; charset=latin1", "\xE2\x82\xAC"},  // the web's latin1 is windows-1252
      {"\xC1\xD2\xC2\xC1\xD4", "text/plain; charset=koi8-r",
       "\xD0\xB0\xD1\x80\xD0\xB1\xD0\xB0\xD1\x82"},
      {"\x82\xA0", "text/plain; charset=Shift_JIS", "\xE3\x81\x82"},
      {"caf\xC3\xA9", "application/json", "caf\xC3\xA9"},
      {"caf\xC3\xA9", "application/json; charset=bogus", "caf\xC3\xA9"},
      {"a\xFF"
       "b",
       "text/plain; charset=utf-8",
       "a\xEF\xBF\xBD"
       "b"},
      {std::string("\xFF\xFE"
                   "a\0\xE9\0",
                   6),
       "text/plain; charset=iso-8859-1", "a\xC3\xA9"},
      {std::string("\xFE\xFF\0a", 4), "", "a"},
      {"\xEF\xBB\xBFok", "text/plain; charset=windows-1251", "ok"},
      {std::string("h\0i\0", 4), "text/plain; charset=utf-16le", std::string("hi")},
      {"abc", "text/plain; charset=iso-2022-kr", "\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_body_text(c.body, c.content_type), c.expected) << c.content_type;
  }
}

}  // namespace
}  // namespace quillon::net
