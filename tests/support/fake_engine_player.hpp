// A fake of the player operations the engine uses: records played chunks and stops; buffered
// time and output level are set by the test. Thread-safe.
#pragma once

#include "desktop/native/app/engine/engine_context.hpp"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace quillon::test {

struct PlayedChunk {
  std::vector<std::uint8_t> pcm;
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
};

class FakeEnginePlayer final : public EnginePlayer {
 public:
  Status play_chunk(std::span<const std::uint8_t> pcm, std::uint32_t source_rate,
                    std::uint16_t channels) override {
    std::lock_guard lock(mutex_);
    // The bytes are copied out of the span and recorded before the failure check, so a chunk
    // refused with "device gone" still shows up in played().
    played_.push_back({{pcm.begin(), pcm.end()}, source_rate, channels});
    if (fail_play_) return fail("device gone");
    return {};
  }
  std::uint64_t buffered_ms() override { return buffered_ms_.load(); }
  std::shared_ptr<const std::atomic<float>> output_level() const override { return level_; }
  // Only counts: recorded chunks and buffered_ms_ stay as they were.
  void stop() override { ++stops_; }

  [[nodiscard]] std::vector<PlayedChunk> played() const {
    std::lock_guard lock(mutex_);
    return played_;
  }
  void set_fail_play(bool fail_play) {
    std::lock_guard lock(mutex_);
    fail_play_ = fail_play;
  }

  std::atomic<std::uint64_t> buffered_ms_{0};
  // Readers get this same atomic through output_level(), so a value stored here reaches them at
  // once; putting in a new pointer would leave earlier readers on the old one.
  std::shared_ptr<std::atomic<float>> level_ = std::make_shared<std::atomic<float>>(0.0f);
  std::atomic<int> stops_{0};

 private:
  // Mutable so that the const played() can lock it.
  mutable std::mutex mutex_;
  std::vector<PlayedChunk> played_;
  bool fail_play_ = false;
};

}  // namespace quillon::test
