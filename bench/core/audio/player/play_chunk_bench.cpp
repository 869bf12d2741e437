// play_chunk of 1 s of 24 kHz speech-like sound with the product's default settings (voice
// stretch on, default effects) through the fake device at 24 kHz, and the same second through
// each stage alone, so the report can give the share of the stretch, the effects and the
// conversion (PCM decoding, level, smoothing, fade and queueing make up the rest).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "core/audio/player/audio_player.hpp"
#include "core/audio/player/pcm.hpp"
#include "core/util/log.hpp"
#include "equalizer/effects_chain.hpp"
#include "tests/support/fake_audio_device.hpp"
#include "voice/src/voice_stretch.hpp"

namespace {

constexpr std::uint32_t kRate = 24000;

// A voiced sound: a 110–140 Hz glottal pitch with 30 harmonics falling 6 dB per octave, a
// syllable envelope of 4 Hz and a little breath noise.
std::vector<float> speech_second() {
  std::vector<float> out(kRate);
  std::mt19937 noise_gen(7);
  std::normal_distribution<float> noise(0.0f, 0.01f);
  double phase = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double f0 = 125 + 15 * std::sin(2 * std::numbers::pi * 1.3 * t);
    phase += 2 * std::numbers::pi * f0 / kRate;
    double v = 0;
    for (int h = 1; h <= 30; ++h) v += std::sin(h * phase) / h;
    const double envelope = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * 4 * t);
    out[i] = static_cast<float>(0.15 * envelope * v) + noise(noise_gen);
  }
  return out;
}

std::vector<std::uint8_t> to_pcm(const std::vector<float>& samples) {
  std::vector<std::uint8_t> bytes;
  for (float s : samples) {
    const auto v = static_cast<std::int16_t>(std::lround(std::clamp(s, -1.0f, 1.0f) * 32767.0f));
    bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) & 0xff));
    bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8));
  }
  return bytes;
}

void BM_PlayChunkOneSecond(benchmark::State& state) {
  quillon::log::set_console_level(spdlog::level::err);
  auto backend = std::make_shared<quillon::test::FakeAudioBackend>();
  backend->default_config = quillon::OutputConfig{2, kRate, quillon::SampleFormat::F32};
  auto player = std::move(*quillon::AudioPlayer::create(quillon::test::make_fake_host(backend)));
  player->set_stretch_enabled(true);  // the product's default settings
  player->set_speed(0.51f);
  const auto pcm = to_pcm(speech_second());
  for (auto _ : state) {
    benchmark::DoNotOptimize(player->play_chunk(pcm, kRate, 1));
    state.PauseTiming();
    player->stop();  // a fresh ring each time, so the queue never overflows
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PlayChunkOneSecond)->Unit(benchmark::kMillisecond);

void BM_StretchOneSecond(benchmark::State& state) {
  quillon::VoiceStretch stretch(kRate);
  stretch.set_semitones(-2.0f + 12.0f * std::log2(1.0f / 0.51f));
  const auto speech = speech_second();
  std::vector<float> block;
  for (auto _ : state) {
    block = speech;
    stretch.process(block);
    benchmark::DoNotOptimize(block.data());
  }
}
BENCHMARK(BM_StretchOneSecond)->Unit(benchmark::kMillisecond);

void BM_EffectsOneSecond(benchmark::State& state) {
  quillon::EffectsChain chain(static_cast<float>(kRate));
  const auto speech = speech_second();
  std::vector<float> block;
  for (auto _ : state) {
    block = speech;
    chain.process(block);
    benchmark::DoNotOptimize(block.data());
  }
}
BENCHMARK(BM_EffectsOneSecond)->Unit(benchmark::kMillisecond);

// Decoding and level at the device rate (24 kHz: no rate change), and the 24 → 48 kHz
// conversion a 48 kHz device would add.
void BM_ConversionOneSecond(benchmark::State& state) {
  const auto pcm = to_pcm(speech_second());
  std::vector<float> decoded;
  for (auto _ : state) {
    quillon::pcm::decode_mono(pcm, 1, decoded);
    benchmark::DoNotOptimize(quillon::pcm::level(decoded));
  }
}
BENCHMARK(BM_ConversionOneSecond)->Unit(benchmark::kMillisecond);

void BM_ResampleTo48kOneSecond(benchmark::State& state) {
  const auto speech = speech_second();
  std::vector<float> out;
  for (auto _ : state) {
    quillon::pcm::resample_linear(speech, kRate, 48000, out);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_ResampleTo48kOneSecond)->Unit(benchmark::kMillisecond);

}  // namespace
