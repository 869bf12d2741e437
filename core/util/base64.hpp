// Base64 with the standard alphabet (RFC 4648 section 4) and '=' padding.
#pragma once

#include "core/util/result.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quillon::base64 {

// Encodes bytes; the result's length is always a multiple of 4.
[[nodiscard]] std::string encode(std::span<const std::uint8_t> bytes);
[[nodiscard]] std::string encode(std::string_view bytes);

// Decodes strictly: the text's length must be a multiple of 4, only the standard alphabet is
// accepted (no white space, no URL-safe letters), padding must be present and only at the end,
// and the bits left over in the last symbol must be zero, so each byte string has exactly one
// accepted text. The error text names the first fault and its offset, never the input itself.
[[nodiscard]] Result<std::string> decode(std::string_view text);

}  // namespace quillon::base64
