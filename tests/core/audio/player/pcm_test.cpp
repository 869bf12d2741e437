/*
 * Tests the functions that turn a PCM or WAV byte buffer into mono float samples, change their
 * rate and measure their level. Each table-driven test builds small inputs by hand and compares
 * the result with worked values. The stages are tested separately, but their data fits together:
 * locate_samples gives an offset and a channel count, decode_mono takes bytes and a channel count,
 * and resample_linear and level take mono floats.
 */
#include "core/audio/player/pcm.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace quillon::pcm {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes four characters without the terminator. The caller must keep at + 4 within the buffer,
// since operator[] checks nothing.
void put_tag(Bytes& b, std::size_t at, const char* tag) {
  for (std::size_t i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(tag[i]);
}
// Low byte first, the order in which RIFF stores its numbers.
void put_u16(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v & 0xff);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// A canonical 44-byte header (fmt at 12, data at 36) followed by `payload` bytes of 0x11.
Bytes wav(std::uint16_t channels, std::size_t payload) {
  // The fill also lands in the chunk size fields, so each reads 0x11111111, far past the end. The
  // expected offsets can therefore only come from finding tags, not from stepping over chunks by
  // their size.
  Bytes b(44 + payload, 0x11);
  put_tag(b, 0, "RIFF");
  put_tag(b, 8, "WAVE");
  put_tag(b, 12, "fmt ");
  // The fmt body starts at 20, after the tag and size, and its channel count follows a two-byte
  // format field.
  put_u16(b, 22, channels);
  put_tag(b, 36, "data");
  return b;
}

TEST(Pcm, LocatesTheSamplesOfRawAndWavBuffers) {
  struct Case {
    std::string name;
    Bytes bytes;
    std::uint16_t channels_arg;
    Layout expected;
  };
  Bytes no_data = wav(2, 8);
  put_tag(no_data, 36, "junk");
  Bytes no_fmt = wav(2, 8);
  put_tag(no_fmt, 12, "xxxx");
  Bytes fmt_cut = Bytes(44, 0);  // "fmt " so late that its 16 bytes do not fit
  put_tag(fmt_cut, 0, "RIFF");
  put_tag(fmt_cut, 8, "WAVE");
  put_tag(fmt_cut, 36, "fmt ");
  Bytes data_at_end = wav(1, 0);  // data tag at 36, samples would start at 44 == size
  Bytes data_past_end = wav(1, 4);
  put_tag(data_past_end, 36, "junk");
  put_tag(data_past_end, 42, "data");  // start 50 > size 48
  Bytes late_chunks = wav(3, 40);      // a LIST chunk before data: data found further on
  put_tag(late_chunks, 36, "LIST");
  put_tag(late_chunks, 60, "data");
  Bytes short_riff(43, 0);
  put_tag(short_riff, 0, "RIFF");
  put_tag(short_riff, 8, "WAVE");

  // A found data tag puts the samples 8 bytes after it: 60 + 8 = 68 for the late chunk. A start
  // past the end is clamped to the size, so 42 + 8 = 50 becomes 48. Without a usable fmt chunk the
  // channel count is the argument, which is why the no-fmt case expects 1 although byte 22 holds
  // 2.
  const std::vector<Case> cases = {
      {"raw", Bytes(10, 0), 1, {0, 1, false}},
      {"canonical stereo header", wav(2, 8), 1, {44, 2, false}},
      {"header channels win over the argument", wav(1, 8), 2, {44, 1, false}},
      {"data chunk after another chunk", late_chunks, 1, {68, 3, false}},
      {"RIFF shorter than 44 bytes is raw", short_riff, 2, {0, 2, false}},
      {"fmt cut short: whole buffer raw", fmt_cut, 2, {0, 2, false}},
      {"data at the very end: no samples", data_at_end, 1, {44, 1, false}},
      {"data start past the end: no samples", data_past_end, 1, {48, 1, false}},
      {"no data chunk: malformed", no_data, 1, {no_data.size(), 2, true}},
      {"no fmt chunk: malformed", no_fmt, 1, {no_fmt.size(), 1, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Layout got = locate_samples(c.bytes, c.channels_arg);
    EXPECT_EQ(got.offset, c.expected.offset);
    EXPECT_EQ(got.channels, c.expected.channels);
    EXPECT_EQ(got.malformed_wav, c.expected.malformed_wav);
    // Holds for malformed input too, so the bytes from offset on always form a valid, perhaps
    // empty, range.
    EXPECT_LE(got.offset, c.bytes.size());
  }
}

TEST(Pcm, DecodesDownmixesAndScales) {
  struct Case {
    std::string name;
    std::vector<std::int16_t> samples;
    std::uint16_t channels;
    bool odd_byte;
    std::vector<float> expected;
  };
  // Dividing by 32767 makes the positive peak exactly 1.0 and lets -32768 fall slightly below -1.
  // In the three-channel case the sum is -98304, which needs more than 16 bits before it is
  // divided by 3.
  const std::vector<Case> cases = {
      {"full scale", {32767, -32768, 0}, 1, false, {1.0f, -32768.0f / 32767.0f, 0.0f}},
      {"channel 0 is mono", {100, -100}, 0, false, {100 / 32767.0f, -100 / 32767.0f}},
      {"trailing odd byte dropped", {7}, 1, true, {7 / 32767.0f}},
      // (3 + -6) / 2 = -1.5 truncates toward zero to -1; the partial last frame is dropped.
      {"stereo average truncates", {3, -6, 32767, 32767, 5}, 2, false, {-1 / 32767.0f, 1.0f}},
      {"three channels, no overflow", {-32768, -32768, -32768}, 3, false, {-32768.0f / 32767.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> bytes;
    for (std::int16_t s : c.samples) {
      // The cast to unsigned comes before the split so that negative samples keep their bit
      // pattern: -100 is 0xFF9C and is stored as 9C FF.
      bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(s) & 0xff));
      bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(s) >> 8));
    }
    if (c.odd_byte) bytes.push_back(0x7f);
    std::vector<float> out;
    decode_mono(bytes, c.channels, out);
    EXPECT_EQ(out, c.expected);
  }
}

TEST(Pcm, DoublingTheRateInterpolatesAndRepeatsTheLastSample) {
  const std::vector<float> in = {0.0f, 1.0f, -0.5f, 0.25f};
  std::vector<float> out;
  resample_linear(in, 24000, 48000, out);
  ASSERT_EQ(out.size(), 2 * in.size());
  // Output i reads input position i / 2. Even outputs hit an input sample exactly; odd ones lie
  // halfway between two. The last output is at 3.5, beyond the final input, so it repeats 0.25.
  for (std::size_t k = 0; k < in.size(); ++k) {
    EXPECT_EQ(out[2 * k], in[k]) << k;
    if (k + 1 < in.size()) {
      EXPECT_FLOAT_EQ(out[2 * k + 1], (in[k] + in[k + 1]) / 2) << k;
    }
  }
  EXPECT_EQ(out.back(), in.back());
}

TEST(Pcm, RateConversionCounts) {
  struct Case {
    std::size_t n;
    std::uint32_t from, to;
    std::size_t expected;
  };
  // The count is n * to / from rounded down: 3 * 48000 / 44100 is 3.27 and gives 3, and a single
  // sample at half the rate gives none.
  const Case cases[] = {{480, 24000, 48000, 960}, {480, 48000, 24000, 240}, {3, 44100, 48000, 3},
                        {1, 48000, 24000, 0},     {5, 24000, 24000, 5}};
  for (const Case& c : cases) {
    std::vector<float> out;
    resample_linear(std::vector<float>(c.n, 0.5f), c.from, c.to, out);
    EXPECT_EQ(out.size(), c.expected) << c.n << " " << c.from << "->" << c.to;
  }
}

TEST(Pcm, LevelOfAConstant) {
  struct Case {
    float value;
    float expected;
  };
  // The sign makes no difference, and the level is capped: 0.082 and 0.5 both read 1.0.
  const Case cases[] = {{0.0f, 0.0f}, {0.01f, 0.35f}, {-0.01f, 0.35f}, {0.082f, 1.0f}, {0.5f, 1.0f}};
  for (const Case& c : cases) {
    EXPECT_NEAR(level(std::vector<float>(480, c.value)), c.expected, 1e-4) << c.value;
  }
}

}  // namespace
}  // namespace quillon::pcm
