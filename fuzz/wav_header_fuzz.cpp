// play_chunk's first two steps over any buffer: finding the samples (raw PCM or a WAV file) and
// turning them into mono floats. The first two input bytes are the caller's channel count.
// Properties: the samples start inside the buffer, a malformed WAV yields none, the decoded count
// follows from the byte count and channel count, and every value lies within one 16-bit step of
// [-1, 1]; the level meter stays within [0, 1].
#include "core/audio/player/pcm.hpp"
#include "fuzz/fuzz_check.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillon;
  if (size < 2) return 0;
  const auto channels = static_cast<std::uint16_t>(data[0] | (data[1] << 8));
  const std::span<const std::uint8_t> bytes(data + 2, size - 2);

  const pcm::Layout layout = pcm::locate_samples(bytes, channels);
  FUZZ_CHECK(layout.offset <= bytes.size());
  if (layout.malformed_wav) FUZZ_CHECK(layout.offset == bytes.size());
  const auto samples = bytes.subspan(layout.offset);

  static std::vector<float> mono;
  pcm::decode_mono(samples, layout.channels, mono);
  const std::size_t frame = 2 * std::size_t{layout.channels >= 2 ? layout.channels : std::uint16_t{1}};
  FUZZ_CHECK(mono.size() == samples.size() / frame);
  for (const float s : mono) FUZZ_CHECK(s >= -32768.0f / 32767.0f && s <= 1.0f);
  const float level = pcm::level(mono);
  FUZZ_CHECK(level >= 0.0f && level <= 1.0f);
  return 0;
}
