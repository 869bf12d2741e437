/*
 * Swaps the empty phrase of an unknown code for readable text and puts the number before it,
 * zero-padded: 7 gives "007 ...".
 */
#include "core/net/http/status_phrase.hpp"

#include <fmt/format.h>

#include "core/net/status_phrase.hpp"

namespace quillon::net {

std::string_view http_status_phrase(int status) noexcept {
  const std::string_view phrase = status_phrase(status);
  return phrase.empty() ? std::string_view("<unknown status code>") : phrase;
}

std::string http_status_text(int status) {
  return fmt::format("{:03} {}", status, http_status_phrase(status));
}

}  // namespace quillon::net
