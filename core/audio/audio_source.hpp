// AudioSource: the one interface through which captured speech reaches its consumers (the live
// client, the speech-to-text pump).
//
// Chunks are PCM byte strings: signed 16-bit little-endian samples, one channel, at
// sample_rate(), in capture order, each directly after the previous one. A chunk's length is
// always even.
//
// Thread contract: a source has one owner at a time (the engine thread during a translation
// session, the speech-to-text pump's thread otherwise); it may move between threads with its
// owner, and all three operations run on the owner's thread, one pull at a time: start a pull
// only after the previous one has completed. A capture source shares its buffer with the thread
// that captures and guards it with a lock of its own.
//
// Stopping is not part of this interface: each capture source creates a shared
// std::atomic<bool> stop flag, initially false, hands a share to its creator, and delivers the
// end once the flag is raised (from any thread).
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cassert>
#include <cstdint>
#include <vector>

namespace quillon {

class AudioSource {
 public:
  // The outcome of one pull: data, an empty chunk (nothing was waiting: pull again) or the end
  // (the source delivers nothing more: stop pulling).
  class Chunk {
   public:
    static Chunk data(std::vector<std::uint8_t> pcm) {
      assert(pcm.size() % 2 == 0 && "PCM chunks hold whole 16-bit samples");
      return Chunk(std::move(pcm), false);
    }
    static Chunk empty() { return Chunk({}, false); }
    static Chunk end() { return Chunk({}, true); }

    [[nodiscard]] bool is_end() const noexcept { return end_; }
    [[nodiscard]] bool is_empty() const noexcept { return !end_ && pcm_.empty(); }
    // The samples as bytes; empty for an empty chunk and for the end.
    [[nodiscard]] const std::vector<std::uint8_t>& pcm() const noexcept { return pcm_; }
    [[nodiscard]] std::vector<std::uint8_t> take_pcm() && { return std::move(pcm_); }

   private:
    Chunk(std::vector<std::uint8_t> pcm, bool end) : pcm_(std::move(pcm)), end_(end) {}

    std::vector<std::uint8_t> pcm_;
    bool end_;
  };

  virtual ~AudioSource() = default;

  // The next pull. Completes with data, an empty chunk or the end. It may wait (for example a
  // microphone waits 1 ms when nothing is buffered) but only by suspending on the caller's
  // executor, never by blocking its thread; the source is in exclusive use until it completes.
  virtual boost::asio::awaitable<Chunk> next_chunk() = 0;

  // Samples per second of the chunks (16000 for every source of this system).
  [[nodiscard]] virtual std::uint32_t sample_rate() const = 0;
  // Channels of the chunks (1 for every source of this system).
  [[nodiscard]] virtual std::uint16_t channels() const = 0;
};

// Captures nothing: used where a session needs no capture (read-aloud assistant mode). Every
// pull completes at once, without suspending, with an empty chunk; it never delivers the end.
// It holds no resources and has no stop flag.
class NullAudioSource final : public AudioSource {
 public:
  boost::asio::awaitable<Chunk> next_chunk() override;
  [[nodiscard]] std::uint32_t sample_rate() const override { return 16000; }
  [[nodiscard]] std::uint16_t channels() const override { return 1; }
};

}  // namespace quillon
