// Standard reason phrases of HTTP status codes, for error texts such as "Connect failed (404 Not
// Found): ...".
#pragma once

#include <string>
#include <string_view>

namespace quillon::net {

// The standard reason phrase of `status` ("Not Found" for 404), or "<unknown status code>" when
// the code has none.
[[nodiscard]] std::string_view http_status_phrase(int status) noexcept;

// The three-digit code, a blank and its phrase: "404 Not Found", "599 <unknown status code>".
[[nodiscard]] std::string http_status_text(int status);

}  // namespace quillon::net
