// Where window "main" goes on its monitor: near the right edge, centred vertically.
#pragma once

#include <optional>

namespace quillon {

// Physical pixels, desktop coordinates.
struct ScreenRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

struct WindowSize {
  int width = 0;
  int height = 0;
};

struct ScreenPoint {
  int x = 0;
  int y = 0;
};

// The outer position for a window of `outer` size (400 x 800 when unknown) on `monitor`:
// 20 pixels from the monitor's right edge and vertically centred (halves rounded toward zero),
// each offset clamped at 0, then shifted by the monitor's own origin so that a monitor that is
// not at (0, 0) receives the window too.
ScreenPoint place_main_window(const ScreenRect& monitor, std::optional<WindowSize> outer);

}  // namespace quillon
