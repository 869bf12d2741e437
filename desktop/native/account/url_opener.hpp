// Opening an address in the desktop's default browser.
#pragma once

#include "core/util/result.hpp"

#include <functional>
#include <string>

namespace quillon {

// Opens `url` in the default browser; the seam lets tests record instead of opening.
using UrlOpener = std::function<Status(const std::string& url)>;

// Starts `xdg-open <url>` (an argument vector, never a shell line) and does not wait for the
// browser; the child is reaped in the background. Fails when the program cannot be started.
[[nodiscard]] Status open_in_browser(const std::string& url);

}  // namespace quillon
