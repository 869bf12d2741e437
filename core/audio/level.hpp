// The shared level cell (0..1) that the page shows: a 32-bit float in one lock-free atomic word,
// shared by pointer between the side that writes it (a capture source, on its own thread) and
// the level reports that read it. Relaxed loads and stores: a level is a display value and
// orders nothing else.
#pragma once

#include <atomic>
#include <memory>

namespace quillon {

using LevelCell = std::atomic<float>;
static_assert(LevelCell::is_always_lock_free, "a level cell is written from audio threads");

using SharedLevel = std::shared_ptr<LevelCell>;

[[nodiscard]] inline SharedLevel make_shared_level(float initial = 0.0F) {
  return std::make_shared<LevelCell>(initial);
}
inline void store_level(LevelCell& level, float value) noexcept {
  level.store(value, std::memory_order_relaxed);
}
[[nodiscard]] inline float load_level(const LevelCell& level) noexcept {
  return level.load(std::memory_order_relaxed);
}

}  // namespace quillon
