#include "desktop/native/platform/window_frame.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace quillon {
namespace {

using E = ResizeEdge;

struct HitCase {
  double x;
  double y;
  int shadow;
  std::optional<ResizeEdge> expected;
};

// A 400 x 600 visible window; with a shadow the surface is 2 x 12 pixels larger each way.
TEST(ResizeEdgeAt, GripsAlongTheEdgesAndCorners) {
  const HitCase cases[] = {
      // Without a shadow: the outer five pixels grip, corners reach 16 pixels along the edges.
      {200, 300, 0, std::nullopt},
      {0, 300, 0, E::west},
      {4.9, 300, 0, E::west},
      {5, 300, 0, std::nullopt},
      {399, 300, 0, E::east},
      {395, 300, 0, E::east},
      {394.9, 300, 0, std::nullopt},
      {200, 0, 0, E::north},
      {200, 4, 0, E::north},
      {200, 595, 0, E::south},
      {0, 0, 0, E::north_west},
      {15, 2, 0, E::north_west},
      {16, 2, 0, E::north},
      {2, 15, 0, E::north_west},
      {2, 16, 0, E::west},
      {399, 0, 0, E::north_east},
      {384, 3, 0, E::north_east},
      {383, 3, 0, E::north},
      {0, 599, 0, E::south_west},
      {399, 599, 0, E::south_east},
      {396, 584, 0, E::south_east},
      {396, 583, 0, E::east},
      {10, 10, 0, std::nullopt},  // inside the corner's reach but not on a grip
      // Outside the surface nothing grips.
      {-1, 300, 0, std::nullopt},
      {400, 300, 0, std::nullopt},
      {200, 600, 0, std::nullopt},
      // With a shadow: the whole band grips, and five pixels inside the visible edge.
      {0, 312, 12, E::west},
      {16.9, 312, 12, E::west},
      {17, 312, 12, std::nullopt},
      {423, 312, 12, E::east},
      {212, 0, 12, E::north},
      {212, 623, 12, E::south},
      {27, 5, 12, E::north_west},
      {28, 5, 12, E::north},
      {5, 612, 12, E::south_west},
      {423, 623, 12, E::south_east},
      {212, 312, 12, std::nullopt},
  };
  for (const HitCase& c : cases) {
    const int width = 400 + 2 * c.shadow;
    const int height = 600 + 2 * c.shadow;
    EXPECT_EQ(resize_edge_at(c.x, c.y, width, height, c.shadow), c.expected)
        << "(" << c.x << ", " << c.y << ") shadow " << c.shadow;
  }
}

TEST(ResizeEdgeAt, EachGripShowsItsOwnResizeCursor) {
  const std::pair<ResizeEdge, const char*> cases[] = {
      {E::north_west, "nw-resize"}, {E::north, "n-resize"},      {E::north_east, "ne-resize"},
      {E::west, "w-resize"},        {E::east, "e-resize"},       {E::south_west, "sw-resize"},
      {E::south, "s-resize"},       {E::south_east, "se-resize"},
  };
  for (const auto& [edge, name] : cases) EXPECT_EQ(resize_cursor_name(edge), name);
}

}  // namespace
}  // namespace quillon
