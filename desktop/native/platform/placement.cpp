#include "desktop/native/platform/placement.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace quillon {
namespace {

// Sums are computed wide and saturated, so absurd sizes cannot overflow.
int saturate(std::int64_t v) {
  return static_cast<int>(std::clamp<std::int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

}  // namespace

ScreenPoint place_main_window(const ScreenRect& monitor, std::optional<WindowSize> outer) {
  const WindowSize size = outer.value_or(WindowSize{400, 800});
  std::int64_t x = std::int64_t{monitor.width} - size.width - 20;
  std::int64_t y = (std::int64_t{monitor.height} - size.height) / 2;  // C++ division rounds toward zero
  if (x <= 0) x = 0;
  if (y <= 0) y = 0;
  return {saturate(x + monitor.x), saturate(y + monitor.y)};
}

}  // namespace quillon
