/*
 * Collects the pids that clients have set on their windows, for windows the X server reports as
 * viewable. The search goes from each screen's root to its top-level windows, and one level deeper
 * only where a top-level window carries no pid. Each helper sends one request and blocks for its
 * reply, and a window that vanishes in between simply yields nothing. The connection lasts for one
 * call.
 */
#include "core/audio/capture/x11_window_list.hpp"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace quillon {
namespace {

struct ConnectionCloser {
  void operator()(xcb_connection_t* c) const noexcept { xcb_disconnect(c); }
};
// XCB replies are allocated with malloc, so they need free() rather than delete.
struct FreeDeleter {
  void operator()(void* p) const noexcept { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;

xcb_atom_t intern(xcb_connection_t* c, const char* name) {
  // The 1 asks for an existing atom only. If no client ever created the name, the result is
  // XCB_ATOM_NONE and no window can carry the property.
  Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

std::optional<std::uint32_t> window_pid(xcb_connection_t* c, xcb_window_t w, xcb_atom_t pid_atom) {
  Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
      c, xcb_get_property(c, 0, w, pid_atom, XCB_ATOM_CARDINAL, 0, 1), nullptr));
  // A window without the property still gets a reply, with format 0, so a non-null reply is not
  // enough.
  if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) {
    return std::nullopt;
  }
  std::uint32_t pid = 0;
  std::memcpy(&pid, xcb_get_property_value(reply.get()), sizeof pid);
  return pid;
}

bool is_viewable(xcb_connection_t* c, xcb_window_t w) {
  Reply<xcb_get_window_attributes_reply_t> reply(
      xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr));
  // Viewable means the window and its ancestors are mapped; it may still be covered by others.
  return reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
}

std::vector<xcb_window_t> children_of(xcb_connection_t* c, xcb_window_t w) {
  Reply<xcb_query_tree_reply_t> reply(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr));
  if (!reply) return {};
  const xcb_window_t* first = xcb_query_tree_children(reply.get());
  // The array lies inside the reply, which is freed on return, so the ids are copied out.
  return {first, first + xcb_query_tree_children_length(reply.get())};
}

}  // namespace

std::unordered_set<std::uint32_t> visible_window_pids() {
  std::unordered_set<std::uint32_t> pids;
  int screen_number = 0;
  std::unique_ptr<xcb_connection_t, ConnectionCloser> conn(xcb_connect(nullptr, &screen_number));
  // xcb_connect reports failure through the returned object rather than null, and that object
  // still has to be disconnected.
  if (!conn || xcb_connection_has_error(conn.get()) != 0) return pids;
  xcb_connection_t* c = conn.get();
  const xcb_atom_t pid_atom = intern(c, "_NET_WM_PID");
  if (pid_atom == XCB_ATOM_NONE) return pids;

  for (xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem > 0;
       xcb_screen_next(&it)) {
    for (const xcb_window_t top : children_of(c, it.data->root)) {
      if (!is_viewable(c, top)) continue;
      // Without a window manager the top-level window is the client; with a reparenting one it
      // is a frame and the client is one of its children.
      if (auto pid = window_pid(c, top, pid_atom)) {
        if (*pid != 0) pids.insert(*pid);
        // Also reached for a pid of 0: a top-level window with the property is taken as the
        // client, and its children are not searched.
        continue;
      }
      for (const xcb_window_t child : children_of(c, top)) {
        if (auto pid = window_pid(c, child, pid_atom); pid && *pid != 0) {
          pids.insert(*pid);
          // The first child with a nonzero pid stands for the whole frame.
          break;
        }
      }
    }
  }
  return pids;
}

}  // namespace quillon
