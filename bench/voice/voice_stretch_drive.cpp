// A small driver for instruction counts: runs VoiceStretch over `seconds` of speech at one rate
// and setting, the way the player does (20 ms chunks, setters before each chunk).
// usage: voice_stretch_drive <rate> <setting: default|up4> [seconds]
// Count with: valgrind --tool=callgrind --toggle-collect='quillon::VoiceStretch::process*' ...

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/voice/speech.hpp"
#include "voice/src/voice_stretch.hpp"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <rate> <default|up4> [seconds]\n", argv[0]);
    return 2;
  }
  const auto rate = static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10));
  const quillon::bench::StretchSetting* setting = nullptr;
  for (const auto& s : quillon::bench::kSettings) {
    if (std::strcmp(s.name, argv[2]) == 0) {
      setting = &s;
    }
  }
  if (rate == 0 || setting == nullptr) {
    std::fprintf(stderr, "unknown rate or setting\n");
    return 2;
  }
  const double seconds = argc > 3 ? std::strtod(argv[3], nullptr) : 10.0;
  const std::vector<float> speech = quillon::bench::speech(rate);
  const std::size_t chunk = rate / 50;
  const auto total = static_cast<std::size_t>(seconds * rate) / chunk * chunk;
  std::vector<float> buffer(chunk);
  quillon::VoiceStretch stretch(rate);
  double checksum = 0.0;
  for (std::size_t at = 0; at < total; at += chunk) {
    for (std::size_t i = 0; i < chunk; ++i) {
      buffer[i] = speech[(at + i) % speech.size()];
    }
    stretch.set_semitones(setting->semitones);
    stretch.set_formant(setting->formant);
    stretch.set_tonality(setting->tonality);
    stretch.process(buffer);
    for (float x : buffer) {
      checksum += x * x;
    }
  }
  std::printf("%s %u Hz: %.3f s of audio, output energy %.6g\n", setting->name, rate,
              static_cast<double>(total) / rate, checksum);
  return 0;
}
