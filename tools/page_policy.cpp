// Prints one HTML response of the page as the shell would serve it: the Content-Security-Policy
// header value on the first line, then the page with fresh nonces in place of its placeholders.
// The page's browser tests serve the built page through this, so they run under the very policy
// the window enforces rather than a copy of its text.
//
//   quillon_page_policy dist/index.html
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <span>
#include <string>
#include <string_view>

#include "desktop/native/platform/page_policy.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <page.html>\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  std::string html{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // Same-origin scripts are admitted by 'self'; the embedded build's script hashes only add to it.
  const auto page = quillon::prepare_html_page(std::move(html), quillon::base_policy(quillon::default_policy_hosts()),
                                               std::span<const std::string_view>{});
  std::cout << page.csp << '\n' << page.html;
  return std::cout.good() ? 0 : 1;
}
