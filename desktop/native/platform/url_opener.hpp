// Opening addresses in the user's default browser (or mail / phone handler).
#pragma once

#include "core/util/result.hpp"

#include <string_view>

namespace quillon {

// True for addresses that begin with "http://", "https://", "mailto:" or "tel:" followed by a
// letter, digit or underscore. Everything else (file:, javascript:, custom schemes, options
// such as "--help") is refused.
bool is_openable_url(std::string_view url);

// Hands `url` to the desktop's URL handler (xdg-open, found on PATH) as one argument of an
// argument vector; no shell ever parses it. Returns once the handler has been started; fails with
// a text naming the refusal or the start failure.
Result<void> open_url(std::string_view url);

}  // namespace quillon
