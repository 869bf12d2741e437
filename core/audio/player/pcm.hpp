// The conversion steps of the play path, free of player state: finding the samples of a buffer
// (raw PCM or a WAV file), 16-bit PCM to mono floats, linear rate conversion and the level meter.
// All run on the caller's thread and may allocate (they fill vectors the caller keeps).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quillon::pcm {

// Where the 16-bit samples of a buffer start and how many channels they interleave.
struct Layout {
  std::size_t offset = 0;      // first sample byte; == size when there are none
  std::uint16_t channels = 0;  // interleaved channels (0 and 1 both mean mono)
  bool malformed_wav = false;  // RIFF/WAVE without a "fmt " or "data" chunk: no samples
};

// A buffer of at least 44 bytes with "RIFF" at 0 and "WAVE" at 8 is a WAV file: the channel
// count comes from its first "fmt " chunk (replacing `channels`) and the samples start 8 bytes
// after the first "data" tag and run to the end whatever the chunk's size says. A data start at
// or past the end means no samples, and so does a header without "fmt " or "data". A "fmt "
// chunk cut short by the end of the buffer makes the whole buffer raw samples. Anything else is
// raw samples with `channels`.
[[nodiscard]] Layout locate_samples(std::span<const std::uint8_t> bytes, std::uint16_t channels);

// Signed 16-bit little-endian samples (interleaved over `channels`) to mono floats s / 32767:
// with 2 or more channels the bytes are cut to whole frames and each frame becomes the sum of
// its samples divided by the channel count, truncated toward zero; a trailing odd byte is
// dropped. Replaces the content of `out`.
void decode_mono(std::span<const std::uint8_t> pcm, std::uint16_t channels, std::vector<float>& out);

// Linear interpolation from `source_rate` to `target_rate` (no filtering): floor(n × D / S)
// outputs, output j at position j × S / D, the last input repeated past the end. Replaces the
// content of `out`; `in` and `out` must differ.
void resample_linear(std::span<const float> in, std::uint32_t source_rate,
                     std::uint32_t target_rate, std::vector<float>& out);

// min(1, 3.5 × fourth root of the mean square), the mean accumulated in 32-bit floats in order.
[[nodiscard]] float level(std::span<const float> samples) noexcept;

}  // namespace quillon::pcm
