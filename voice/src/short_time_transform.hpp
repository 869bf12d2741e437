#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "voice/src/complex_f.hpp"
#include "voice/src/half_bin_real_fft.hpp"

namespace quillon::voice {

// Transform size N for an analysis block: a power of two times 1, 3 or 5, at least about twice
// the block (1920 → 2048, 2880 → 3072, 5760 → 6144).
[[nodiscard]] std::size_t transform_size_for_block(std::size_t block);

// Windowed analysis and weighted overlap-add synthesis for the stretch engine.
//
// The input ring keeps the last block + extra history samples of every channel; analyse()
// turns the block ending `offset` samples before the input position into B = N / 2 half-bin
// bands, with the block's middle rotated to time zero. synthesise() adds a windowed inverse
// into the output ring starting at the output position, and read_output() divides by the sum
// of the squared window products added at each position (the window sums), so overlap-added
// blocks come out at unit gain. Latency contributed here: the synthesis offset, block / 2.
//
// Thread contract: driven only by its engine, whose caller serialises all calls. configure()
// allocates; nothing else does.
class ShortTimeTransform {
 public:
  void configure(std::size_t channels, std::size_t block, std::size_t extra_history);
  // The hop, and the Kaiser window derived from block / hop, normalised so that the squared
  // window values one hop apart add up to 1.
  void set_hop(std::size_t interval);

  // Copies n samples (n <= history) into the channel's ring at the input position; the caller
  // moves the position with advance_input() once every channel has been written.
  void write_input(std::size_t channel, const float* samples, std::size_t n);
  void advance_input(std::size_t n);

  void analyse(std::size_t channel, std::size_t offset);
  void synthesise(std::size_t channel);
  void accumulate_window_products();
  // count values from `offset` past the output position, each divided by its window sum.
  void read_output(std::size_t channel, std::size_t offset, std::size_t count, float* out,
                   std::size_t out_stride) const;
  void advance_output(std::size_t n);
  // Empties every ring and pre-weights the window sums with `weight` × the sums a block
  // started one hop earlier would have left, so the first blocks are not over-amplified.
  void clear(float weight);
  // Turns the pending window sums into their running maximum (strength 1), so a tail that is
  // read before its later overlaps arrive is not divided by a small, partial sum.
  void settle_tail_weights(float strength);

  [[nodiscard]] std::size_t channels() const { return channels_; }
  [[nodiscard]] std::size_t block() const { return block_; }
  [[nodiscard]] std::size_t interval() const { return interval_; }
  [[nodiscard]] std::size_t history() const { return history_; }
  [[nodiscard]] std::size_t size() const { return n_; }
  [[nodiscard]] std::size_t bands() const { return b_; }
  [[nodiscard]] std::size_t output_position() const { return output_position_; }
  [[nodiscard]] std::size_t synthesis_offset() const { return synthesis_offset_; }
  [[nodiscard]] const std::vector<float>& window() const { return window_; }
  [[nodiscard]] const std::vector<float>& window_sums() const { return window_sums_; }
  [[nodiscard]] Cf* spectrum(std::size_t channel) { return spectrum_.data() + channel * b_; }

 private:
  std::size_t channels_ = 0;
  std::size_t block_ = 0;
  std::size_t interval_ = 0;
  std::size_t history_ = 0;
  std::size_t n_ = 0;
  std::size_t b_ = 0;
  std::size_t analysis_offset_ = 0;
  std::size_t synthesis_offset_ = 0;
  std::vector<float> window_;
  std::vector<float> input_;  // channel-major, history_ per channel
  std::size_t input_position_ = 0;
  std::vector<float> output_;  // channel-major, block_ per channel
  std::size_t output_position_ = 0;
  std::vector<float> window_sums_;
  std::vector<Cf> spectrum_;  // channel-major, b_ per channel
  std::vector<float> time_;
  std::unique_ptr<HalfBinRealFft> fft_;
};

}  // namespace quillon::voice
