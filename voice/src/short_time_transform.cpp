/*
 * Cuts each channel into overlapping windowed blocks, turns them into bands, and adds the blocks
 * rebuilt from those bands into a continuous signal. set_hop() must follow configure(), which
 * zeroes the window, and clear() needs the hop as well. Samples enter through write_input(),
 * analyse() fills a channel's spectrum, synthesise() adds its inverse to the output ring, and
 * read_output() normalises the result before advance_output() drops it. The channels share the
 * ring positions, the window sums and one scratch buffer, so a position is to be moved once all
 * channels are done with it.
 */
#include "voice/src/short_time_transform.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quillon::voice {
namespace {

// Keeps the division in read_output() defined where no block has been added: 0 / 1e-30 is 0.
constexpr float kSumFloor = 1e-30F;

// Modified Bessel function of the first kind, order 0, by its power series.
double bessel_i0(double x) {
  double sum = 0.0;
  double term = 1.0;
  double m = 0.0;
  // Terms grow while 2m < x and shrink after that, so the first one at or below 1e-4 lies past the
  // peak and those after it are smaller still.
  while (term > 1e-4) {
    sum += term;
    m += 1.0;
    term *= x * x / (4.0 * m * m);
  }
  return sum;
}

}  // namespace

std::size_t transform_size_for_block(std::size_t block) {
  // t is block / 4 rounded up. For 1920, t is 480, p ends at 64 and r is 8, giving 4 · 8 · 64 =
  // 2048; the rounding up keeps the result from falling below block.
  const std::size_t t = ((block + 1) / 2 + 1) / 2;
  std::size_t p = 1;
  while (t > p) {
    p *= 2;
    if (p == 16) {
      break;
    }
  }
  while (8 * p < t) {
    p *= 2;
  }
  std::size_t r = (t + p - 1) / p;
  // MixedRadixFft has no pass for a factor of 7, so block 800 (t = 200, p = 32, r = 7) gets 1024
  // points instead of 896.
  if (r == 7) {
    r = 8;
  }
  return 4 * r * p;
}

void ShortTimeTransform::configure(std::size_t channels, std::size_t block,
                                   std::size_t extra_history) {
  channels_ = channels;
  block_ = block;
  history_ = block + extra_history;
  n_ = transform_size_for_block(block);
  b_ = n_ / 2;
  analysis_offset_ = block / 2;
  synthesis_offset_ = block / 2;
  window_.assign(block, 0.0F);
  input_.assign(channels * history_, 0.0F);
  input_position_ = 0;
  output_.assign(channels * block, 0.0F);
  output_position_ = 0;
  window_sums_.assign(block, kSumFloor);
  spectrum_.assign(channels * b_, Cf{});
  time_.assign(n_, 0.0F);
  fft_ = std::make_unique<HalfBinRealFft>(n_);
}

void ShortTimeTransform::set_hop(std::size_t interval) {
  interval_ = interval;
  const double ratio = static_cast<double>(block_) / static_cast<double>(interval);
  double width = ratio + 8.0 / ((ratio + 3.0) * (ratio + 3.0)) + 0.25 * std::max(3.0 - ratio, 0.0);
  // Below 2 the root under beta would be of a negative number. An interval equal to the block
  // gives exactly 2, so beta is 0 and the window flat.
  width = std::max(width, 2.0);
  const double beta = std::numbers::pi * std::sqrt(width * width / 4.0 - 1.0);
  const double norm = bessel_i0(beta);
  std::vector<double> w(block_);
  for (std::size_t i = 0; i < block_; ++i) {
    const double x = static_cast<double>(2 * i + 1) / static_cast<double>(block_) - 1.0;
    w[i] = bessel_i0(beta * std::sqrt(1.0 - x * x)) / norm;
  }
  for (std::size_t j = 0; j < interval && j < block_; ++j) {
    double s = 0.0;
    for (std::size_t i = j; i < block_; i += interval) {
      s += w[i] * w[i];
    }
    const double scale = 1.0 / std::sqrt(s);
    for (std::size_t i = j; i < block_; i += interval) {
      w[i] *= scale;
    }
  }
  for (std::size_t i = 0; i < block_; ++i) {
    window_[i] = static_cast<float>(w[i]);
  }
}

void ShortTimeTransform::write_input(std::size_t channel, const float* samples, std::size_t n) {
  float* ring = input_.data() + channel * history_;
  const std::size_t first = std::min(n, history_ - input_position_);
  std::copy(samples, samples + first, ring + input_position_);
  std::copy(samples + first, samples + n, ring);
}

void ShortTimeTransform::advance_input(std::size_t n) {
  input_position_ = (input_position_ + n) % history_;
}

void ShortTimeTransform::analyse(std::size_t channel, std::size_t offset) {
  const float* ring = input_.data() + channel * history_;
  // Adding 2 · history_ keeps the unsigned subtraction from wrapping. With history 10, block 4,
  // offset 1 and position 2 this is 17 % 10 = 7, so samples 7, 8, 9 and 0 are read.
  const std::size_t start = (input_position_ + 2 * history_ - block_ - offset) % history_;
  const std::size_t a = analysis_offset_;
  float* time = time_.data();
  // The block's middle goes to time zero; its first half wraps to the end of the transform
  // with its sign flipped, because the half-bin bands repeat with period 2N and flip at N.
  std::size_t pos = start;
  for (std::size_t i = 0; i < block_; ++i) {
    const float v = window_[i] * ring[pos];
    if (i < a) {
      time[n_ - a + i] = -v;
    } else {
      time[i - a] = v;
    }
    if (++pos == history_) {
      pos = 0;
    }
  }
  // The scratch buffer still holds the previous transform's values, so the gap has to be zeroed
  // each time.
  std::fill(time + (block_ - a), time + (n_ - a), 0.0F);
  fft_->forward(time, spectrum(channel));
}

void ShortTimeTransform::synthesise(std::size_t channel) {
  // The sums serve all channels and must grow once per block, so channel 0 has to be part of every
  // synthesised block.
  if (channel == 0) {
    accumulate_window_products();
  }
  fft_->inverse(spectrum(channel), time_.data());
  float* ring = output_.data() + channel * block_;
  const float* time = time_.data();
  const std::size_t s = synthesis_offset_;
  std::size_t pos = output_position_;
  for (std::size_t i = 0; i < block_; ++i) {
    const float v = i < s ? -time[n_ - s + i] : time[i - s];
    ring[pos] += window_[i] * v;
    if (++pos == block_) {
      pos = 0;
    }
  }
}

void ShortTimeTransform::accumulate_window_products() {
  const auto n = static_cast<float>(n_);
  std::size_t pos = output_position_;
  for (std::size_t i = 0; i < block_; ++i) {
    // The factor n cancels the gain of the unscaled inverse transform.
    window_sums_[pos] += window_[i] * window_[i] * n;
    if (++pos == block_) {
      pos = 0;
    }
  }
}

void ShortTimeTransform::read_output(std::size_t channel, std::size_t offset, std::size_t count,
                                     float* out, std::size_t out_stride) const {
  const float* ring = output_.data() + channel * block_;
  std::size_t pos = (output_position_ + offset) % block_;
  for (std::size_t i = 0; i < count; ++i) {
    out[i * out_stride] = ring[pos] / window_sums_[pos];
    if (++pos == block_) {
      pos = 0;
    }
  }
}

void ShortTimeTransform::advance_output(std::size_t n) {
  std::size_t pos = output_position_;
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t c = 0; c < channels_; ++c) {
      output_[c * block_ + pos] = 0.0F;
    }
    window_sums_[pos] = kSumFloor;
    if (++pos == block_) {
      pos = 0;
    }
  }
  output_position_ = pos;
}

void ShortTimeTransform::clear(float weight) {
  input_position_ = block_;
  output_position_ = 0;
  std::fill(input_.begin(), input_.end(), 0.0F);
  std::fill(output_.begin(), output_.end(), 0.0F);
  std::fill(spectrum_.begin(), spectrum_.end(), Cf{});
  std::fill(window_sums_.begin(), window_sums_.end(), 0.0F);
  accumulate_window_products();
  // Going downwards lets each entry take in sums already gathered: with block 8 and hop 2, entry 3
  // ends up with products 3, 5 and 7. The hop must not exceed the block, or the unsigned start
  // value wraps.
  for (std::size_t i = block_ - interval_; i-- > 0;) {
    window_sums_[i] += window_sums_[i + interval_];
  }
  for (float& sum : window_sums_) {
    sum = sum * weight + kSumFloor;
  }
  advance_output(interval_);
}

void ShortTimeTransform::settle_tail_weights(float strength) {
  float m = 0.0F;
  std::size_t pos = output_position_;
  for (std::size_t i = 0; i < block_; ++i) {
    float& sum = window_sums_[pos];
    m = std::max(m, sum);
    // From sums 4, 2, 1, strength 1 gives 4, 4, 4 and strength 0.5 gives 4, 3, 2.5.
    sum = sum + (m - sum) * strength;
    if (++pos == block_) {
      pos = 0;
    }
  }
}

}  // namespace quillon::voice
