// SampleRing: a single-producer single-consumer ring of mono 32-bit float samples, with the
// producer end (SampleProducer, the play path's side) and the consumer end (SampleConsumer,
// read by StreamingSource on the output thread).
//
// Positions run over twice the capacity, so a full ring (occupied == capacity) and an empty one
// (read == write) are told apart without a spare slot. Each end publishes its own position after
// every sample it moves (release) and reads the other end's position (acquire); the positions are
// the only state the two threads share. The storage is freed when both ends are gone; whoever
// drops the last end frees it, so drop the ends off the audio thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <span>

namespace quillon {

class SampleProducer;
class SampleConsumer;

class SampleRing {
 public:
  struct Ends;

  // A new ring of `capacity` slots (the player uses 10 s of samples) and its two ends.
  // Allocates; not for the audio thread.
  static Ends create(std::size_t capacity);

  [[nodiscard]] std::size_t capacity() const noexcept { return capacity_; }

  explicit SampleRing(std::size_t capacity);

 private:
  friend class SampleProducer;
  friend class SampleConsumer;

  [[nodiscard]] std::size_t slot(std::size_t position) const noexcept {
    return position < capacity_ ? position : position - capacity_;
  }
  [[nodiscard]] std::size_t next(std::size_t position) const noexcept {
    return position + 1 == 2 * capacity_ ? 0 : position + 1;
  }
  [[nodiscard]] std::size_t occupied(std::size_t write, std::size_t read) const noexcept {
    return write >= read ? write - read : write + 2 * capacity_ - read;
  }

  const std::size_t capacity_;
  const std::unique_ptr<float[]> slots_;
  alignas(64) std::atomic<std::size_t> read_{0};
  alignas(64) std::atomic<std::size_t> write_{0};
};

// The write end. One thread at a time (the player serializes it under its producer lock).
class SampleProducer {
 public:
  explicit SampleProducer(std::shared_ptr<SampleRing> ring);
  SampleProducer(SampleProducer&&) noexcept = default;
  SampleProducer& operator=(SampleProducer&&) noexcept = default;
  SampleProducer(const SampleProducer&) = delete;
  SampleProducer& operator=(const SampleProducer&) = delete;

  // Appends `samples` after everything pushed before; never drops one. Samples that do not fit
  // wait, in order, in an unbounded overflow queue that later pushes (an empty one too) move into
  // the ring first. No lock; allocates only while samples wait in the overflow queue, that is
  // when more than the capacity is queued.
  void push(std::span<const float> samples);

  // Samples in the ring now (refreshes the consumer's position); the overflow queue is not
  // counted. No lock, no allocation.
  [[nodiscard]] std::size_t occupancy() noexcept;

  [[nodiscard]] std::size_t capacity() const noexcept { return ring_->capacity(); }

 private:
  [[nodiscard]] bool full() noexcept;
  void write(float value) noexcept;

  std::shared_ptr<SampleRing> ring_;
  std::size_t cached_read_ = 0;
  std::size_t write_ = 0;
  std::deque<float> overflow_;
};

// The read end. One thread at a time (the output thread, through StreamingSource). No lock, no
// allocation.
class SampleConsumer {
 public:
  explicit SampleConsumer(std::shared_ptr<SampleRing> ring) noexcept;

  // True when a sample can be read; looks at the producer's position only when the ring seems
  // empty from what this end saw last.
  [[nodiscard]] bool has_data() noexcept;

  // Takes the oldest sample into `out`; false (and `out` untouched) when the ring is empty.
  bool pop(float& out) noexcept;

  [[nodiscard]] std::size_t capacity() const noexcept { return ring_->capacity(); }

 private:
  std::shared_ptr<SampleRing> ring_;
  std::size_t read_ = 0;
  std::size_t cached_write_ = 0;
};

struct SampleRing::Ends {
  SampleProducer producer;
  SampleConsumer consumer;
};

}  // namespace quillon
