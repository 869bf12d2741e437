// The processes that own a visible top-level window on the X11 display ($DISPLAY), through each
// window's _NET_WM_PID property. Uses its own connection (XCB, whose errors are values, so a
// window that disappears mid-walk is skipped without touching any process-wide error handler).
#pragma once

#include <cstdint>
#include <unordered_set>

namespace quillon {

// Pids (never 0) of the processes that own a viewable top-level window, or a viewable top-level
// frame whose client window carries _NET_WM_PID. Empty when no display can be opened.
[[nodiscard]] std::unordered_set<std::uint32_t> visible_window_pids();

}  // namespace quillon
