// How the page's console reaches the application's output (see PageConsole in shell.hpp).
#pragma once

#include "desktop/native/platform/shell.hpp"

#include <webkit2/webkit2.h>

namespace quillon {

// Sets the view's settings and content manager up for `mode`, before the view is made. For
// PageConsole::warnings_and_errors it registers the message handler "console" and a script
// that runs in the page's main frame ahead of the page's own scripts. GTK thread.
void setup_page_console(PageConsole mode, WebKitSettings* settings, WebKitUserContentManager* content);

}  // namespace quillon
