// Decoding of a reply body to UTF-8 by the charset its Content-Type names, following the
// WHATWG Encoding Standard: the label is looked up by the standard's label rules; a missing
// header, parameter or unknown label means UTF-8; a byte-order mark (UTF-8, UTF-16LE,
// UTF-16BE) takes precedence over the label and is removed; bytes that do not decode become
// U+FFFD. Conversion runs through ICU converters. Reentrant.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillon::net {

// The value of the "charset" parameter of a Content-Type header value (quotes removed), or
// nothing when there is none.
[[nodiscard]] std::optional<std::string> content_type_charset(std::string_view content_type);

// The Encoding Standard's name for `label` ("windows-1252" for "latin1" or " ISO-8859-1 "), or
// nothing when the label names no encoding.
[[nodiscard]] std::optional<std::string_view> encoding_for_label(std::string_view label);

// `body` as UTF-8 text, decoded as described above.
[[nodiscard]] std::string decode_body_text(std::string_view body, std::string_view content_type);

}  // namespace quillon::net
