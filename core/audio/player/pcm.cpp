/*
 * Turns bytes of 16-bit audio into mono floats, changes their rate and measures their level,
 * keeping no state between calls. The Layout from locate_samples supplies the byte offset and
 * channel count that decode_mono works with, and the floats it writes are the input form of
 * resample_linear and level. Both functions that fill a vector clear it first, so a caller can
 * reuse one vector and its capacity.
 */
#include "core/audio/player/pcm.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

namespace quillon::pcm {
namespace {

constexpr std::size_t kCanonicalHeader = 44;

bool tag_at(std::span<const std::uint8_t> bytes, std::size_t at, std::string_view tag) {
  if (at + tag.size() > bytes.size()) return false;
  return std::equal(tag.begin(), tag.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

// First position p (0 <= p <= size - 4) where `tag` starts, or npos.
std::size_t find_tag(std::span<const std::uint8_t> bytes, std::string_view tag) {
  if (bytes.size() < tag.size()) return std::string_view::npos;
  for (std::size_t p = 0; p + tag.size() <= bytes.size(); ++p) {
    if (tag_at(bytes, p, tag)) return p;
  }
  return std::string_view::npos;
}

std::int16_t sample_at(std::span<const std::uint8_t> bytes, std::size_t at) {
  // The two bytes combine to 0..65535 and the last cast wraps the upper half to negatives, so FF
  // FF gives -1. The caller keeps at + 1 inside `bytes`.
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8)));
}

}  // namespace

Layout locate_samples(std::span<const std::uint8_t> bytes, std::uint16_t channels) {
  const Layout raw{0, channels, false};
  if (bytes.size() < kCanonicalHeader || !tag_at(bytes, 0, "RIFF") || !tag_at(bytes, 8, "WAVE")) {
    return raw;
  }
  const std::size_t fmt = find_tag(bytes, "fmt ");
  if (fmt == std::string_view::npos) return Layout{bytes.size(), channels, true};
  if (bytes.size() < fmt + 16) return raw;
  // The count follows the 4-byte tag, the 4-byte chunk size and the 2-byte format code, hence
  // offset 10.
  const auto header_channels = static_cast<std::uint16_t>(bytes[fmt + 10] | (bytes[fmt + 11] << 8));
  const std::size_t data = find_tag(bytes, "data");
  if (data == std::string_view::npos) return Layout{bytes.size(), header_channels, true};
  // The clamp keeps the offset usable for slicing when "data" is among the last bytes.
  return Layout{std::min(data + 8, bytes.size()), header_channels, false};
}

void decode_mono(std::span<const std::uint8_t> pcm, std::uint16_t channels, std::vector<float>& out) {
  out.clear();
  if (channels >= 2) {
    const std::size_t frame = std::size_t{2} * channels;
    const std::size_t frames = pcm.size() / frame;
    out.reserve(frames);
    for (std::size_t f = 0; f < frames; ++f) {
      std::int32_t sum = 0;
      // Even 65535 channels of -32768 fit the 32-bit sum.
      for (std::size_t c = 0; c < channels; ++c) sum += sample_at(pcm, f * frame + 2 * c);
      out.push_back(static_cast<float>(static_cast<std::int16_t>(sum / channels)) / 32767.0f);
    }
    return;
  }
  const std::size_t count = pcm.size() / 2;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) out.push_back(static_cast<float>(sample_at(pcm, 2 * i)) / 32767.0f);
}

void resample_linear(std::span<const float> in, std::uint32_t source_rate, std::uint32_t target_rate,
                     std::vector<float>& out) {
  out.clear();
  const std::size_t n = in.size();
  if (n == 0) return;
  const double source = source_rate;
  const double target = target_rate;
  const double wanted = std::floor(static_cast<double>(n) * target / source);
  if (!(wanted > 0.0)) return;  // negative, zero or undefined
  const auto count = wanted >= static_cast<double>(std::numeric_limits<std::size_t>::max())
                         ? std::numeric_limits<std::size_t>::max()
                         : static_cast<std::size_t>(wanted);
  out.reserve(count);
  for (std::size_t j = 0; j < count; ++j) {
    // Computed afresh from j, so rounding does not build up. Two samples a, b going from 8000 to
    // 16000 Hz give positions 0, 0.5, 1 and 1.5, and so a, (a + b) / 2, b, b.
    const double x = static_cast<double>(j) * source / target;
    const double floor_x = std::floor(x);
    const auto i = static_cast<std::size_t>(floor_x);
    const double f = x - floor_x;
    if (i + 1 < n) {
      out.push_back(static_cast<float>((1.0 - f) * in[i] + f * in[i + 1]));
    } else {
      out.push_back(in[n - 1]);
    }
  }
}

float level(std::span<const float> samples) noexcept {
  if (samples.empty()) return 0.0f;
  float sum = 0.0f;
  for (const float s : samples) sum += s * s;
  const float mean = sum / static_cast<float>(samples.size());
  // The double root lifts quiet sound: an RMS of 0.01 shows as 0.35, and the meter is full from
  // about 0.082.
  return std::min(1.0f, 3.5f * std::sqrt(std::sqrt(mean)));
}

}  // namespace quillon::pcm
