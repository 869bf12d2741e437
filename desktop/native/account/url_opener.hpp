// Opening an address in the desktop's default browser.
#pragma once

#include "core/util/result.hpp"
#include "desktop/native/platform/url_opener.hpp"

#include <functional>
#include <string>

namespace quillon {

// Opens `url` in the default browser; the seam lets tests record instead of opening. The app
// passes `open_url`, its one opener, which refuses anything but web, mail and phone addresses.
using UrlOpener = std::function<Status(const std::string& url)>;

}  // namespace quillon
