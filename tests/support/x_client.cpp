/*
 * Talks to the X server over connections of its own, apart from the app's. The free functions open
 * and close one within each call, while CompositorSelection keeps its connection open, since the
 * selection lasts only as long as the window that owns it. Xlib buffers requests, so XSync pushes
 * them through before a connection closes or an error handler is restored.
 */
#include "tests/support/x_client.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace quillon::test {

bool send_window_close_request(unsigned long window) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the event goes to the client that created the window. Nonzero means
  // only that it was encoded for sending.
  const bool sent = XSendEvent(display, window, False, NoEventMask, &event) != 0;
  XSync(display, False);
  XCloseDisplay(display);
  return sent;
}

CompositorSelection::CompositorSelection() : display_(XOpenDisplay(nullptr)) {
  auto* display = static_cast<Display*>(display_);
  if (!display) return;
  // Never mapped; it exists only to own the selection.
  owner_ = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  const Atom selection = XInternAtom(display, "_NET_WM_CM_S0", False);
  XSetSelectionOwner(display, selection, owner_, CurrentTime);
  XSync(display, False);
  owned_ = XGetSelectionOwner(display, selection) == owner_;
}

CompositorSelection::~CompositorSelection() {
  auto* display = static_cast<Display*>(display_);
  if (!display) return;
  XDestroyWindow(display, owner_);  // gives the selection up
  XCloseDisplay(display);
}

std::optional<int> window_pixel_alpha(unsigned long window, int x, int y) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return std::nullopt;
  // Xlib's own handler would end the test on an X error (a window gone, a pixel outside it).
  const auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  std::optional<int> alpha;
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, window, &attributes) && attributes.depth == 32) {
    if (XImage* image = XGetImage(display, window, x, y, 1, 1, AllPlanes, ZPixmap)) {
      // Alpha is the top byte: 0x80FF0000 gives 128.
      alpha = static_cast<int>((XGetPixel(image, 0, 0) >> 24) & 0xff);
      XDestroyImage(image);
    }
  }
  // Late errors must arrive while the quiet handler is still installed.
  XSync(display, False);
  XSetErrorHandler(previous);
  XCloseDisplay(display);
  return alpha;
}

}  // namespace quillon::test
