// The frame of window "main", which has no system decorations: grips along its edges and corners
// that resize it with the pointer, a minimum size, and a shadow round it where the screen has a
// compositor to show one. The geometry is pure (and tested on its own); `WindowFrame` wires it
// into GTK.
#pragma once

#include "desktop/native/platform/app_context.hpp"

#include <memory>
#include <optional>
#include <string_view>

typedef struct _GtkWidget GtkWidget;

namespace quillon {

enum class ResizeEdge { north_west, north, north_east, west, east, south_west, south, south_east };

// Logical pixels.
inline constexpr int kResizeGrip = 5;     // how far inside the visible edge a grip reaches
inline constexpr int kResizeCorner = 16;  // how far along the edges a corner's grip reaches
inline constexpr int kShadowWidth = 12;   // the shadow band on each side, where one is drawn

// The grip under (x, y), given in the coordinates of a window surface of `width` x `height` whose
// visible part is inset by a shadow band `shadow` pixels wide on each side (0: no shadow). The
// shadow band grips as a whole; inside, only the outer kResizeGrip pixels do. A point near a
// corner (within kResizeCorner of it along either edge) takes the corner's grip. Nothing outside
// the surface grips.
[[nodiscard]] std::optional<ResizeEdge> resize_edge_at(double x, double y, int width, int height, int shadow);

// The pointer's look over a grip: its CSS cursor name ("nw-resize", "n-resize", ...).
[[nodiscard]] std::string_view resize_cursor_name(ResizeEdge edge);

// The frame of one top-level window, set up before the window is realized. `content` is the
// window's one child; the frame insets it by the shadow. The sizes of `config` are those of the
// visible window, shadow excluded. Grips and shadow are off while the window is maximized, full
// screen or tiled. GTK thread only; it must outlive the window's signal handlers (it disconnects
// only what it connected to the screen).
class WindowFrame {
 public:
  WindowFrame(GtkWidget* window, GtkWidget* content, const WindowConfig& config);
  ~WindowFrame();
  WindowFrame(const WindowFrame&) = delete;
  WindowFrame& operator=(const WindowFrame&) = delete;

  // The shadow band now drawn on each side, in logical pixels (0 when none).
  [[nodiscard]] int shadow() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace quillon
