#pragma once

// Speech-like input for the voice benchmarks and the settings they measure.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

namespace quillon::bench {

struct StretchSetting {
  const char* name;
  float semitones;
  float formant;
  float tonality;
};

// What the player passes with the product's defaults, and a strong upward shift.
inline constexpr StretchSetting kSettings[] = {
    {"default", -0.34F, -1.0F, 0.5F},
    {"up4", 4.0F, 0.0F, 0.5F},
};

// A voiced vowel sequence with a gliding pitch and short pauses, when no recording exists.
inline std::vector<float> synthesized_voice(std::uint32_t rate, double seconds) {
  const auto n = static_cast<std::size_t>(rate * seconds);
  std::vector<float> out(n);
  double phase = 0.0;
  double y1 = 0.0;
  double y2 = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double f0 = 120.0 + 30.0 * std::sin(2.0 * std::numbers::pi * 0.7 * t);
    phase += f0 / rate;
    phase -= std::floor(phase);
    const double formant = 500.0 + 300.0 * std::sin(2.0 * std::numbers::pi * 0.4 * t);
    const double r = std::exp(-std::numbers::pi * 100.0 / rate);
    const double c = 2.0 * r * std::cos(2.0 * std::numbers::pi * formant / rate);
    const double y = (2.0 * phase - 1.0) * 0.05 + c * y1 - r * r * y2;
    y2 = y1;
    y1 = y;
    const bool pause = std::fmod(t, 2.0) > 1.7;
    out[i] = pause ? 0.0F : static_cast<float>(0.5 * y);
  }
  return out;
}

// The espeak-ng recording made at build time, or the synthesized voice.
inline std::vector<float> speech(std::uint32_t rate) {
  const std::string path = std::string(QUILLON_SPEECH_DIR) + "/speech_" + std::to_string(rate) + ".f32";
  std::vector<float> samples;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    float buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, sizeof(float), 4096, f)) > 0) {
      samples.insert(samples.end(), buffer, buffer + got);
    }
    std::fclose(f);
  }
  if (samples.empty()) {
    samples = synthesized_voice(rate, 8.0);
  }
  return samples;
}

}  // namespace quillon::bench
