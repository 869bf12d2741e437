// Standard reason phrases of HTTP status codes, for error texts such as "HTTP error: 403 Forbidden".
#pragma once

#include <string_view>

namespace quillon::net {

// The registered reason phrase of `status` ("Forbidden" for 403); "" for an unknown code.
[[nodiscard]] std::string_view status_phrase(int status) noexcept;

}  // namespace quillon::net
