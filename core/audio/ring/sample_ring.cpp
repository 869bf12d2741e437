/*
 * Passes samples between two threads without a lock. Each end advances a private position and then
 * publishes it, and keeps a cached copy of the other end's position that `full` and `has_data`
 * reload only when the ring looks full or empty. What does not fit stays in the producer's private
 * overflow queue until a later push.
 */
#include "core/audio/ring/sample_ring.hpp"

#include <utility>

namespace quillon {

SampleRing::SampleRing(std::size_t capacity)
    : capacity_(capacity), slots_(std::make_unique<float[]>(capacity)) {}

SampleRing::Ends SampleRing::create(std::size_t capacity) {
  auto ring = std::make_shared<SampleRing>(capacity);
  return Ends{SampleProducer(ring), SampleConsumer(std::move(ring))};
}

SampleProducer::SampleProducer(std::shared_ptr<SampleRing> ring) : ring_(std::move(ring)) {}

bool SampleProducer::full() noexcept {
  const SampleRing& r = *ring_;
  // A stale `cached_read_` can only overstate the occupancy, so "not full" needs no reload. With
  // capacity 4, write 1 and read 5, `occupied` gives 1 + 8 - 5 = 4: full, so the position is
  // loaded again.
  if (r.occupied(write_, cached_read_) < r.capacity_) return false;
  cached_read_ = r.read_.load(std::memory_order_acquire);
  return r.occupied(write_, cached_read_) >= r.capacity_;
}

void SampleProducer::write(float value) noexcept {
  SampleRing& r = *ring_;
  r.slots_[r.slot(write_)] = value;
  write_ = r.next(write_);
  // Published after the slot is written, so a consumer that sees the new position also sees the
  // sample.
  r.write_.store(write_, std::memory_order_release);
}

void SampleProducer::push(std::span<const float> samples) {
  while (!overflow_.empty()) {
    if (full()) {
      // Older samples are still waiting, so the new ones queue behind them to keep the order.
      overflow_.insert(overflow_.end(), samples.begin(), samples.end());
      return;
    }
    write(overflow_.front());
    overflow_.pop_front();
  }
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (full()) {
      overflow_.insert(overflow_.end(), samples.begin() + static_cast<std::ptrdiff_t>(i), samples.end());
      return;
    }
    write(samples[i]);
  }
}

std::size_t SampleProducer::occupancy() noexcept {
  cached_read_ = ring_->read_.load(std::memory_order_acquire);
  return ring_->occupied(write_, cached_read_);
}

SampleConsumer::SampleConsumer(std::shared_ptr<SampleRing> ring) noexcept : ring_(std::move(ring)) {}

bool SampleConsumer::has_data() noexcept {
  if (read_ != cached_write_) return true;
  cached_write_ = ring_->write_.load(std::memory_order_acquire);
  return read_ != cached_write_;
}

bool SampleConsumer::pop(float& out) noexcept {
  if (!has_data()) return false;
  SampleRing& r = *ring_;
  out = r.slots_[r.slot(read_)];
  read_ = r.next(read_);
  // The slot must be read before this store, which lets the producer overwrite it.
  r.read_.store(read_, std::memory_order_release);
  return true;
}

}  // namespace quillon
