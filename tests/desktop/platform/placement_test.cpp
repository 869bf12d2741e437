/*
 * Checks the start position of the main window as a table of monitor, outer window size and
 * expected top-left corner. The window goes 20 pixels from the monitor's right edge and is centred
 * vertically; offsets that would be negative become 0 before the monitor's origin is added.
 */
#include "desktop/native/platform/placement.hpp"

#include <gtest/gtest.h>

namespace quillon {
namespace {

struct PlacementCase {
  const char* name;
  ScreenRect monitor;
  std::optional<WindowSize> outer;
  ScreenPoint expected;
};

TEST(PlaceMainWindow, RightEdgeAndVerticalCentre) {
  // Full hd gives x = 1920 - 486 - 20 = 1414 and y = (1080 - 929) / 2 = 75, the half dropped. The
  // row without a size matches a 400 x 800 window: 1920 - 400 - 20 = 1500 and (1080 - 800) / 2 =
  // 140.
  const PlacementCase cases[] = {
      {"full hd", {0, 0, 1920, 1080}, WindowSize{486, 929}, {1414, 75}},
      {"even remainder", {0, 0, 1920, 1080}, WindowSize{486, 928}, {1414, 76}},
      {"odd half rounds toward zero", {0, 0, 1920, 1080}, WindowSize{486, 927}, {1414, 76}},
      {"unknown outer size", {0, 0, 1920, 1080}, std::nullopt, {1500, 140}},
      {"as wide as monitor minus 20", {0, 0, 1920, 1080}, WindowSize{1900, 500}, {0, 290}},
      {"wider than monitor", {0, 0, 1920, 1080}, WindowSize{2500, 500}, {0, 290}},
      {"as tall as monitor", {0, 0, 1920, 1080}, WindowSize{486, 1080}, {1414, 0}},
      {"one pixel shorter", {0, 0, 1920, 1080}, WindowSize{486, 1079}, {1414, 0}},
      {"taller than monitor", {0, 0, 1920, 1080}, WindowSize{486, 1500}, {1414, 0}},
      // A second monitor right of the first and lower: its origin is added.
      {"monitor at (1920, 200)", {1920, 200, 1280, 1024}, WindowSize{486, 929}, {1920 + 774, 200 + 47}},
      {"monitor left of the primary", {-1280, 0, 1280, 1024}, WindowSize{486, 929}, {-1280 + 774, 47}},
      {"clamped offsets keep the origin", {1920, 100, 400, 300}, WindowSize{486, 929}, {1920, 100}},
  };
  for (const auto& c : cases) {
    const ScreenPoint p = place_main_window(c.monitor, c.outer);
    EXPECT_EQ(p.x, c.expected.x) << c.name;
    EXPECT_EQ(p.y, c.expected.y) << c.name;
  }
}

}  // namespace
}  // namespace quillon
