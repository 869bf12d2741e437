/*
 * Checks that parse_url normalizes addresses, that its refusals keep the query out of the error,
 * and that query values are percent-encoded. One table lists accepted inputs with every expected
 * part, another lists inputs that must fail.
 */
#include "core/net/url.hpp"

#include <gtest/gtest.h>

namespace quillon::net {
namespace {

struct Parsed {
  const char* input;
  const char* scheme;
  const char* host;
  int port;  // -1: none
  const char* target;
  const char* host_header;
};

TEST(Url, ParsesAddressesTheWayTheUrlRulesDo) {
  // Normalization is visible row by row: /a/../b/./c becomes /b/c, a tab inside the host is
  // removed, and the fragment is dropped. Port 443 vanishes for wss, from the Host header as well,
  // while 8080 stays. An empty query keeps its question mark.
  const Parsed cases[] = {
      {"wss://Example.COM/ws/a.b?key=abc", "wss", "example.com", -1, "/ws/a.b?key=abc",
       "example.com"},
      {"ws://127.0.0.1:8080/x", "ws", "127.0.0.1", 8080, "/x", "127.0.0.1:8080"},
      {"wss://host:443/p", "wss", "host", -1, "/p", "host"},  // default port dropped
      {"ws://host:80", "ws", "host", -1, "/", "host"},
      {"WSS://host/a/../b/./c", "wss", "host", -1, "/b/c", "host"},
      {"wss://host/p q?a b\"<>", "wss", "host", -1, "/p%20q?a%20b%22%3C%3E", "host"},
      {"wss://host/p?k=\xC3\xA9", "wss", "host", -1, "/p?k=%C3%A9", "host"},
      {"  wss://ho\tst/p#frag ", "wss", "host", -1, "/p", "host"},
      {"ws://[::1]:9000/", "ws", "[::1]", 9000, "/", "[::1]:9000"},
      {"https://h?", "https", "h", -1, "/?", "h"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto url = parse_url(c.input);
    ASSERT_TRUE(url.ok()) << url.error();
    EXPECT_EQ(url->scheme, c.scheme);
    EXPECT_EQ(url->host, c.host);
    // Folds a missing port into -1 so the table can use a plain int.
    EXPECT_EQ(url->port ? int(*url->port) : -1, c.port);
    EXPECT_EQ(url->target(), c.target);
    EXPECT_EQ(url->host_header(), c.host_header);
  }
}

TEST(Url, RefusesWhatItCannotParseWithoutQuotingTheAddress) {
  // The rows with a key put it behind a bad host or port, where an error quoting the whole input
  // would expose it.
  const char* bad[] = {"",  "no-scheme", "ftp://host/", "wss://", "wss://us:er@host/?key=SECRET",
                       "wss://host:99999/?key=SECRET", "wss://host:8a/", "wss://ho st/",
                       "wss://h\xC3\xA9/", "wss://[::1/"};
  for (const char* input : bad) {
    SCOPED_TRACE(input);
    auto url = parse_url(input);
    ASSERT_FALSE(url.ok());
    EXPECT_EQ(url.error().find("SECRET"), std::string::npos);
    EXPECT_FALSE(url.error().empty());
  }
}

TEST(Url, QueryValueEncodingKeepsOrdinaryKeysAndEscapesTheRest) {
  EXPECT_EQ(encode_query_value("AIzaSy-_.~09"), "AIzaSy-_.~09");
  // Encoding works on bytes: a space becomes %20 and not a plus, and a literal plus becomes %2B.
  EXPECT_EQ(encode_query_value("a&b=c+d e#f%"), "a%26b%3Dc%2Bd%20e%23f%25");
  EXPECT_EQ(encode_query_value("\xC3\xA9"), "%C3%A9");
}

}  // namespace
}  // namespace quillon::net
