#include "desktop/native/platform/window_frame.hpp"

#include <gtk/gtk.h>

#include <array>
#include <cstddef>

namespace quillon {

std::optional<ResizeEdge> resize_edge_at(double x, double y, int width, int height, int shadow) {
  if (x < 0 || y < 0 || x >= width || y >= height) return std::nullopt;
  const double grip = shadow + kResizeGrip;
  const bool left = x < grip;
  const bool right = x >= width - grip;
  const bool top = y < grip;
  const bool bottom = y >= height - grip;
  if (!left && !right && !top && !bottom) return std::nullopt;

  const double corner = shadow + kResizeCorner;
  const bool near_left = x < corner;
  const bool near_right = x >= width - corner;
  const bool near_top = y < corner;
  const bool near_bottom = y >= height - corner;
  if ((top && near_left) || (left && near_top)) return ResizeEdge::north_west;
  if ((top && near_right) || (right && near_top)) return ResizeEdge::north_east;
  if ((bottom && near_left) || (left && near_bottom)) return ResizeEdge::south_west;
  if ((bottom && near_right) || (right && near_bottom)) return ResizeEdge::south_east;
  if (top) return ResizeEdge::north;
  if (bottom) return ResizeEdge::south;
  return left ? ResizeEdge::west : ResizeEdge::east;
}

std::string_view resize_cursor_name(ResizeEdge edge) {
  switch (edge) {
    case ResizeEdge::north_west: return "nw-resize";
    case ResizeEdge::north: return "n-resize";
    case ResizeEdge::north_east: return "ne-resize";
    case ResizeEdge::west: return "w-resize";
    case ResizeEdge::east: return "e-resize";
    case ResizeEdge::south_west: return "sw-resize";
    case ResizeEdge::south: return "s-resize";
    case ResizeEdge::south_east: return "se-resize";
  }
  return "default";
}

namespace {

GdkWindowEdge gdk_edge(ResizeEdge edge) {
  switch (edge) {
    case ResizeEdge::north_west: return GDK_WINDOW_EDGE_NORTH_WEST;
    case ResizeEdge::north: return GDK_WINDOW_EDGE_NORTH;
    case ResizeEdge::north_east: return GDK_WINDOW_EDGE_NORTH_EAST;
    case ResizeEdge::west: return GDK_WINDOW_EDGE_WEST;
    case ResizeEdge::east: return GDK_WINDOW_EDGE_EAST;
    case ResizeEdge::south_west: return GDK_WINDOW_EDGE_SOUTH_WEST;
    case ResizeEdge::south: return GDK_WINDOW_EDGE_SOUTH;
    case ResizeEdge::south_east: return GDK_WINDOW_EDGE_SOUTH_EAST;
  }
  return GDK_WINDOW_EDGE_SOUTH_EAST;
}

// The X core cursor of each grip, for a cursor theme that lacks the named one.
GdkCursorType core_cursor(ResizeEdge edge) {
  switch (edge) {
    case ResizeEdge::north_west: return GDK_TOP_LEFT_CORNER;
    case ResizeEdge::north: return GDK_TOP_SIDE;
    case ResizeEdge::north_east: return GDK_TOP_RIGHT_CORNER;
    case ResizeEdge::west: return GDK_LEFT_SIDE;
    case ResizeEdge::east: return GDK_RIGHT_SIDE;
    case ResizeEdge::south_west: return GDK_BOTTOM_LEFT_CORNER;
    case ResizeEdge::south: return GDK_BOTTOM_SIDE;
    case ResizeEdge::south_east: return GDK_BOTTOM_RIGHT_CORNER;
  }
  return GDK_BOTTOM_RIGHT_CORNER;
}

// Darkest at the visible edge, fading out towards the band's outer edge.
constexpr double kShadowAlpha = 0.35;

}  // namespace

struct WindowFrame::Impl {
  GtkWidget* window;
  GtkWidget* content;
  GdkScreen* screen;
  WindowConfig config;
  bool rgba = false;  // the window's surface has alpha: a shadow can be drawn
  bool restored = true;  // neither maximized, full screen nor tiled
  int shadow = 0;
  gulong composited_handler = 0;
  std::array<GdkCursor*, 8> cursors{};
  // Where a grip's cursor replaced another one (held), and that one, put back once the pointer
  // leaves the grip: the view keeps the page's cursor on its own window.
  GdkWindow* overridden = nullptr;
  GdkCursor* saved_cursor = nullptr;

  Impl(GtkWidget* w, GtkWidget* c, const WindowConfig& wc)
      : window(w), content(c), screen(gtk_widget_get_screen(w)), config(wc) {}

  ~Impl() {
    forget_screen();
    for (GdkCursor* cursor : cursors) {
      if (cursor) g_object_unref(cursor);
    }
    if (saved_cursor) g_object_unref(saved_cursor);
    if (overridden) g_object_unref(overridden);
  }

  void forget_screen() {
    if (composited_handler) g_signal_handler_disconnect(screen, composited_handler);
    composited_handler = 0;
  }

  void update() {
    const int wanted = rgba && restored && gdk_screen_is_composited(screen) ? kShadowWidth : 0;
    if (wanted == shadow && gtk_widget_get_realized(window)) return;
    shadow = wanted;
    gtk_widget_set_margin_start(content, shadow);
    gtk_widget_set_margin_end(content, shadow);
    gtk_widget_set_margin_top(content, shadow);
    gtk_widget_set_margin_bottom(content, shadow);
    GdkGeometry hints{};
    hints.min_width = config.min_width + 2 * shadow;
    hints.min_height = config.min_height + 2 * shadow;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    publish_shadow();
    gtk_widget_queue_draw(window);
  }

  // Tells a compositing window manager which part is shadow (placement, snapping, tiling).
  void publish_shadow() const {
    if (GdkWindow* surface = gtk_widget_get_window(window)) {
      gdk_window_set_shadow_width(surface, shadow, shadow, shadow, shadow);
    }
  }

  // The pointer of `event` in the coordinates of the window's own surface.
  bool window_point(GdkEvent* event, double& x, double& y) const {
    GdkWindow* top = gtk_widget_get_window(window);
    GdkWindow* at = event->any.window;
    if (!top || !gdk_event_get_coords(event, &x, &y)) return false;
    while (at && at != top) {
      double px = 0;
      double py = 0;
      gdk_window_coords_to_parent(at, x, y, &px, &py);
      x = px;
      y = py;
      at = gdk_window_get_parent(at);
    }
    return at == top;
  }

  std::optional<ResizeEdge> edge_under(GdkEvent* event) const {
    if (!restored) return std::nullopt;
    double x = 0;
    double y = 0;
    if (!window_point(event, x, y)) return std::nullopt;
    return resize_edge_at(x, y, gtk_widget_get_allocated_width(window), gtk_widget_get_allocated_height(window),
                          shadow);
  }

  GdkCursor* cursor_for(ResizeEdge edge) {
    GdkCursor*& cursor = cursors[static_cast<std::size_t>(edge)];
    if (!cursor) {
      GdkDisplay* display = gtk_widget_get_display(window);
      cursor = gdk_cursor_new_from_name(display, std::string(resize_cursor_name(edge)).c_str());
      if (!cursor) cursor = gdk_cursor_new_for_display(display, core_cursor(edge));
    }
    return cursor;
  }

  void put_back_cursor() {
    if (!overridden) return;
    gdk_window_set_cursor(overridden, saved_cursor);
    if (saved_cursor) g_object_unref(saved_cursor);
    g_object_unref(overridden);
    saved_cursor = nullptr;
    overridden = nullptr;
  }

  // Shows the grip's cursor on `over` while the pointer is on a grip, and the cursor it replaced
  // once it is not. The view sets its page's cursor late, after the pointer moved: what it sets
  // meanwhile is what comes back.
  void show_cursor(GdkWindow* over, std::optional<ResizeEdge> edge) {
    if (!edge) {
      if (over == overridden) put_back_cursor();
      return;
    }
    if (over != overridden) {
      put_back_cursor();
      overridden = GDK_WINDOW(g_object_ref(over));
      saved_cursor = gdk_window_get_cursor(over);
      if (saved_cursor) g_object_ref(saved_cursor);
    }
    GdkCursor* grip = cursor_for(*edge);
    GdkCursor* shown = gdk_window_get_cursor(over);
    if (shown == grip) return;
    if (shown != saved_cursor) {
      if (saved_cursor) g_object_unref(saved_cursor);
      saved_cursor = shown ? GDK_CURSOR(g_object_ref(shown)) : nullptr;
    }
    gdk_window_set_cursor(over, grip);
  }

  static gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (!self->rgba) return FALSE;
    // The surface has alpha: clear what the visible window does not cover, then the shadow band
    // as rings, each a little darker towards the visible edge. The content draws itself after.
    const int width = gtk_widget_get_allocated_width(widget);
    const int height = gtk_widget_get_allocated_height(widget);
    const int band = self->shadow;
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    cairo_set_line_width(cr, 1);
    for (int i = 0; i < band; ++i) {
      const double reach = static_cast<double>(i + 1) / band;
      cairo_set_source_rgba(cr, 0, 0, 0, kShadowAlpha * reach * reach);
      cairo_rectangle(cr, i + 0.5, i + 0.5, width - 2 * i - 1, height - 2 * i - 1);
      cairo_stroke(cr);
    }
    cairo_restore(cr);
    return FALSE;
  }

  static gboolean on_motion(GtkWidget*, GdkEvent* event, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const auto edge = self->edge_under(event);
    self->show_cursor(event->any.window, edge);
    return edge ? TRUE : FALSE;  // the page does not see the pointer on a grip
  }

  static gboolean on_press(GtkWidget*, GdkEvent* event, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (event->button.button != GDK_BUTTON_PRIMARY) return FALSE;
    const auto edge = self->edge_under(event);
    if (!edge) return FALSE;
    if (event->type != GDK_BUTTON_PRESS) return TRUE;  // the double press of a grip is the grip's too
    // Without a window manager that offers it, GDK runs the resize itself.
    gtk_window_begin_resize_drag(GTK_WINDOW(self->window), gdk_edge(*edge), GDK_BUTTON_PRIMARY,
                                 static_cast<gint>(event->button.x_root), static_cast<gint>(event->button.y_root),
                                 event->button.time);
    return TRUE;
  }

  static gboolean on_state(GtkWidget*, GdkEvent* event, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    constexpr auto kFitted = GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED;
    self->restored = (event->window_state.new_window_state & kFitted) == 0;
    if (!self->restored) self->put_back_cursor();
    self->update();
    return FALSE;
  }

  static void on_realize(GtkWidget*, gpointer data) { static_cast<Impl*>(data)->publish_shadow(); }

  static void on_destroy(GtkWidget*, gpointer data) { static_cast<Impl*>(data)->forget_screen(); }

  static void on_composited_changed(GdkScreen*, gpointer data) { static_cast<Impl*>(data)->update(); }
};

WindowFrame::WindowFrame(GtkWidget* window, GtkWidget* content, const WindowConfig& config)
    : impl_(std::make_unique<Impl>(window, content, config)) {
  Impl& f = *impl_;
  GdkScreen* screen = f.screen;
  // The surface's kind is fixed once it exists: with a compositor at start, one with alpha.
  if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen); rgba && gdk_screen_is_composited(screen)) {
    gtk_widget_set_visual(window, rgba);
    gtk_widget_set_app_paintable(window, TRUE);
    f.rgba = true;
  }
  f.update();
  gtk_window_set_default_size(GTK_WINDOW(window), config.width + 2 * f.shadow, config.height + 2 * f.shadow);

  gtk_widget_add_events(window, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK);
  for (GtkWidget* target : {window, content}) {
    g_signal_connect(target, "motion-notify-event", G_CALLBACK(&Impl::on_motion), &f);
    g_signal_connect(target, "button-press-event", G_CALLBACK(&Impl::on_press), &f);
  }
  g_signal_connect(window, "draw", G_CALLBACK(&Impl::on_draw), &f);
  g_signal_connect(window, "window-state-event", G_CALLBACK(&Impl::on_state), &f);
  g_signal_connect(window, "realize", G_CALLBACK(&Impl::on_realize), &f);
  g_signal_connect(window, "destroy", G_CALLBACK(&Impl::on_destroy), &f);
  f.composited_handler = g_signal_connect(screen, "composited-changed", G_CALLBACK(&Impl::on_composited_changed), &f);
}

WindowFrame::~WindowFrame() = default;

int WindowFrame::shadow() const { return impl_->shadow; }

}  // namespace quillon
