// What a window manager or a compositor would do to the app's window, done by the test itself on
// the X display of $DISPLAY (no window manager runs in the tests). Xlib stays inside the source
// file: its macros clash with everything else.
#pragma once

#include <optional>

namespace quillon::test {

// Asks `window` to close the way a window manager does (Alt+F4, a task bar's Close): a
// WM_PROTOCOLS client message carrying WM_DELETE_WINDOW. False when the display cannot be opened.
bool send_window_close_request(unsigned long window);

// While it lives, the screen counts as composited for its clients: it owns the compositing
// manager's selection (_NET_WM_CM_S0), as a running compositor does. Nothing is composited.
class CompositorSelection {
 public:
  CompositorSelection();
  ~CompositorSelection();
  CompositorSelection(const CompositorSelection&) = delete;
  CompositorSelection& operator=(const CompositorSelection&) = delete;

  [[nodiscard]] bool owned() const { return owned_; }

 private:
  void* display_;
  unsigned long owner_ = 0;
  bool owned_ = false;
};

// The alpha (0-255) of one pixel of a 32-bit `window`, as drawn in its own surface; nothing for a
// window without alpha or a pixel outside it.
std::optional<int> window_pixel_alpha(unsigned long window, int x, int y);

}  // namespace quillon::test
