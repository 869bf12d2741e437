/*
 * Drives AudioPlayer against a fake audio backend, so streams, logs and queue levels can be
 * checked without a sound device. Chunks of 16-bit samples go in through play_chunk and wait in a
 * ring; once enough is queued an output stream opens, and the tests act as its output thread by
 * rendering frames by hand. Because the fake renders at speed 1 with two ring samples per frame,
 * the rendered block shows the queue sample by sample. Other tests cover probing at creation,
 * clamping of parameters, stop, and callers on several threads.
 */
#include "core/audio/player/audio_player.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/util/log.hpp"
#include "tests/core/audio/player/player_fixture.hpp"

namespace quillon {
namespace {

using test::constant_pcm;
using test::FakeAudioBackend;
using test::FakePlayer;

TEST(AudioPlayerCreate, ProbesTheDeviceLikeThis) {
  // Of these four ranges, two are stereo and contain 24 kHz: the one with format Other and the
  // last F32 one. The first ends at 22050 and the second is mono. That matches the case where 24
  // kHz is rejected, which expects exactly two attempts, both with 2 channels.
  const std::vector<OutputConfigRange> with_24k = {{2, 8000, 22050, SampleFormat::F32},
                                                   {1, 8000, 48000, SampleFormat::I16},
                                                   {2, 8000, 96000, SampleFormat::Other},
                                                   {2, 16000, 96000, SampleFormat::F32}};
  const std::vector<OutputConfigRange> without_24k = {{2, 44100, 96000, SampleFormat::F32}};
  // One device situation and the whole probe expected from it: the rates opened, in order, and how
  // often the ranges were asked for. A default that is already 24 kHz must settle the matter
  // without a range query. In the failing cases rate is 0 and is not checked.
  struct Case {
    std::string name;
    Result<OutputConfig> default_config;
    Result<std::vector<OutputConfigRange>> ranges;
    std::vector<std::uint32_t> rejected;
    std::string error;             // empty: success
    std::uint32_t rate;            // chosen rate
    std::vector<std::uint32_t> attempts;
    int range_queries;
  };
  const std::vector<Case> cases = {
      {"24 kHz default taken alone", OutputConfig{2, 24000, SampleFormat::I16}, with_24k, {}, "", 24000, {24000}, 0},
      {"48 kHz default, ranges with 24 kHz", OutputConfig{2, 48000, SampleFormat::F32}, with_24k, {}, "", 24000,
       {24000}, 1},
      {"48 kHz without a 24 kHz range", OutputConfig{2, 48000, SampleFormat::F32}, without_24k, {}, "", 48000,
       {48000}, 1},
      {"ranges unreadable: the default", OutputConfig{2, 44100, SampleFormat::F32}, Error{"no ranges"}, {}, "",
       44100, {44100}, 1},
      {"no default, first range with 24 kHz whatever its format",
       Error{"no default"}, std::vector<OutputConfigRange>{{2, 8000, 96000, SampleFormat::Other}}, {}, "", 24000,
       {24000}, 1},
      {"no default and no 24 kHz range", Error{"no default"}, without_24k, {},
       "no usable output config (tried 24 kHz and device default)", 0, {}, 1},
      {"every 24 kHz candidate fails; default not tried", OutputConfig{2, 48000, SampleFormat::F32}, with_24k,
       {24000}, "could not probe a usable output config", 0, {24000, 24000}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh backend for each case, because open_attempts and range_queries accumulate in it and
    // are compared exactly below.
    auto backend = std::make_shared<FakeAudioBackend>();
    backend->default_config = c.default_config;
    backend->ranges = c.ranges;
    for (std::uint32_t rate : c.rejected) backend->rejected_rates[rate] = "device busy";
    // The capture has to exist before create runs, since the lines checked below are logged during
    // the probe.
    log::Capture capture;
    auto player = AudioPlayer::create(test::make_fake_host(backend));
    if (c.error.empty()) {
      ASSERT_TRUE(player) << player.error();
      EXPECT_EQ((*player)->sample_rate(), c.rate);
      EXPECT_EQ((*player)->channels(), 2);
      EXPECT_TRUE(capture.contains(fmt::format("AudioPlayer::new: {}Hz native", c.rate)));
      EXPECT_TRUE(backend->open_streams.empty()) << "the probe stream stays open";
    } else {
      ASSERT_FALSE(player);
      EXPECT_EQ(player.error(), c.error);
    }
    // Attempts are compared as an ordered list, so an extra try fails the test just as a missing
    // one does. In the last case this proves that the 48 kHz default is not used as a fallback
    // once 24 kHz candidates were found and failed.
    std::vector<std::uint32_t> attempts;
    for (const OutputConfig& config : backend->open_attempts) {
      attempts.push_back(config.sample_rate);
      EXPECT_EQ(config.channels, 2);
    }
    EXPECT_EQ(attempts, c.attempts);
    EXPECT_EQ(backend->range_queries, c.range_queries);
    for (std::uint32_t rate : c.rejected) {
      EXPECT_TRUE(capture.contains(fmt::format("AudioPlayer: {}Hz rejected: device busy", rate)));
    }
  }
}

// A missing device has its own message, distinct from the two errors in the table above for a
// device that exists but cannot be used.
TEST(AudioPlayerCreate, NoDeviceFailsWithTheUsersHint) {
  auto backend = std::make_shared<FakeAudioBackend>();
  backend->has_device = false;
  auto player = AudioPlayer::create(test::make_fake_host(backend));
  ASSERT_FALSE(player);
  EXPECT_EQ(player.error(), "no default output audio device available. Check Sound settings -> Output device.");
}

TEST(AudioPlayer, VolumeAndSpeedAreClampedAndReachTheOutput) {
  FakePlayer f;
  struct Case {
    float volume, volume_kept, speed, speed_kept;
  };
  // Volume is kept within 0 to 1, speed within 0.05 to 4; the last row lies inside both ranges and
  // must come back unchanged. The log line carries the clamped speed, so a request for 10 is
  // logged as 4.000.
  const Case cases[] = {{2.0f, 1.0f, 10.0f, 4.0f}, {-1.0f, 0.0f, 0.0f, 0.05f}, {0.4f, 0.4f, 0.51f, 0.51f}};
  for (const Case& c : cases) {
    log::Capture capture;
    f.player->set_volume(c.volume);
    f.player->set_speed(c.speed);
    EXPECT_FLOAT_EQ(f.player->volume(), c.volume_kept);
    EXPECT_FLOAT_EQ(f.player->speed(), c.speed_kept);
    EXPECT_TRUE(capture.contains(fmt::format("AudioPlayer::set_speed -> {:.3f}", c.speed_kept)));
  }
  // Volume 0 set before playback governs the output built later, and the one after stop.
  f.player->set_volume(0.0f);
  // The loop above left the speed at 0.51; it goes back to 1 before anything is rendered.
  f.player->set_speed(1.0f);
  for (int run = 0; run < 2; ++run) {
    // 2400 samples are 100 ms at 24 kHz, enough for the output to open on this one chunk. The
    // second run comes after a stop and therefore gets a newly built output, which must pick up
    // the stored volume again.
    ASSERT_TRUE(f.player->play_chunk(constant_pcm(2400, 16000), 24000, 1));
    auto* stream = f.backend->newest_stream();
    ASSERT_NE(stream, nullptr);
    const auto out = stream->render_frames(480);
    EXPECT_EQ(*std::max_element(out.begin(), out.end()), 0.0f);
    f.player->stop();
  }
}

// The level is read straight after play_chunk with nothing rendered, so it follows the chunk
// handed in and not what has been heard. The last row also shows that an earlier, louder chunk
// does not linger in it.
TEST(AudioPlayerPlay, LevelOfAConstant) {
  FakePlayer f;
  struct Case {
    std::int16_t value;
    float level;
  };
  // Worked for 328: 328 / 32767 is about 0.01, its root 0.1, times 3.5 gives 0.35. For 2674 the
  // product is just under 1, about where the level saturates. The sign does not matter, so -328
  // reads the same as 328.
  const Case cases[] = {{0, 0.0f}, {328, 0.35f}, {2674, 1.0f}, {-328, 0.35f}};
  for (const Case& c : cases) {
    ASSERT_TRUE(f.player->play_chunk(constant_pcm(480, c.value), 24000, 1));
    const float a = static_cast<float>(c.value) / 32767.0f;
    EXPECT_NEAR(f.player->output_level()->load(), std::min(1.0f, 3.5f * std::sqrt(std::fabs(a))), 1e-5f);
    EXPECT_NEAR(f.player->output_level()->load(), c.level, 2e-3f);
  }
}

// Samples queued for output, read back from a fresh output stream at speed 1 (the source's
// values come out interleaved over the two channels, so frame k holds samples 2k and 2k+1).
std::vector<float> drain(test::FakeOutputStream& stream, std::size_t samples) {
  // Each frame consumes two samples, so an odd count would be rounded down and leave one sample
  // more in the ring than the caller reckons with.
  return stream.render_frames(samples / 2);
}

// Largest |sample| in each 1 ms window (24 samples at 24 kHz) of `x`, from `from` on.
std::vector<float> envelope(const std::vector<float>& x, std::size_t from, std::size_t windows) {
  std::vector<float> peaks;
  for (std::size_t w = 0; w < windows; ++w) {
    float p = 0;
    // A 1 kHz tone at 24 kHz has a period of exactly 24 samples, so each full window spans one
    // period and its peak does not depend on where the window starts. Windows past the end of x
    // yield 0 instead of reading beyond it.
    for (std::size_t i = from + w * 24; i < from + (w + 1) * 24 && i < x.size(); ++i) p = std::max(p, std::fabs(x[i]));
    peaks.push_back(p);
  }
  return peaks;
}

TEST(AudioPlayerPlay, FadesInOnlyWhenLessThan10MsIsQueued) {
  FakePlayer f;  // 24 kHz: 10 ms = 240 samples, the rise 12 ms = 288 samples
  auto& player = *f.player;
  player.spectral_enhancer_set_enabled(false);
  const auto chunk = test::tone_pcm(1000, 24000, 960, 0.5);  // 40 ms, whole periods
  // 1: nothing queued, faded in. 2: 40 ms queued, not faded.
  ASSERT_TRUE(player.play_chunk(chunk, 24000, 1));
  ASSERT_TRUE(player.play_chunk(chunk, 24000, 1));
  auto* stream = f.backend->newest_stream();
  ASSERT_NE(stream, nullptr);
  // Drain until 100 samples (about 4 ms) are left, then 3: queued below 10 ms, faded in again.
  std::vector<float> out = drain(*stream, 1820);
  ASSERT_TRUE(player.play_chunk(chunk, 24000, 1));
  // The 100 samples left over plus the 960 of chunk 3 make 1060, so out ends up holding all three
  // chunks, 2880 samples, in order.
  const std::vector<float> rest = drain(*stream, 1060);
  out.insert(out.end(), rest.begin(), rest.end());

  const auto first = envelope(out, 0, 80);
  EXPECT_LT(first[0], 0.05f);
  EXPECT_LT(first[3], first[8]);
  // The check starts at 14 ms, past the 12 ms rise, and runs across 40 ms, where chunk 2 begins. A
  // fade on chunk 2 would show as a dip in the windows from 40 on.
  for (std::size_t w = 14; w < 78; ++w) EXPECT_GT(first[w], 0.45f) << "chunk 1/2, ms " << w;
  // Chunk 3 starts at sample 1920, after two chunks of 960, and is 40 windows of 24 samples long.
  const auto third = envelope(out, 1920, 40);
  EXPECT_LT(third[0], 0.05f) << "chunk 3 not faded in";
  EXPECT_LT(third[3], third[8]);
  for (std::size_t w = 14; w < 38; ++w) EXPECT_GT(third[w], 0.45f) << "chunk 3, ms " << w;
}

TEST(AudioPlayerPlay, TheSinkStartsOnTheSecond20MsChunk) {
  for (std::uint32_t rate : {24000u, 48000u}) {
    SCOPED_TRACE(rate);
    // The device runs at the given rate while the chunks stay at 24 kHz. At 48 kHz the 480 samples
    // become 960, yet still count as 20 ms, so both the start threshold and buffered_ms have to go
    // by time and not by number of samples.
    FakePlayer f(rate);
    const auto chunk = constant_pcm(480, 1000);  // 20 ms at 24 kHz
    ASSERT_TRUE(f.player->play_chunk(chunk, 24000, 1));
    EXPECT_EQ(f.backend->newest_stream(), nullptr);
    EXPECT_EQ(f.player->buffered_ms(), 20u);
    ASSERT_TRUE(f.player->play_chunk(chunk, 24000, 1));
    auto* stream = f.backend->newest_stream();
    ASSERT_NE(stream, nullptr);
    EXPECT_TRUE(stream->playing());
    // The stream opens at the device's rate, not the chunk's. Nothing has been rendered yet, so
    // both chunks are still queued below.
    EXPECT_EQ(stream->config(), (OutputConfig{2, rate, SampleFormat::F32}));
    EXPECT_EQ(f.player->buffered_ms(), 40u);
  }
}

TEST(AudioPlayerPlay, BufferedMsCountsTheRingNotTheOverflow) {
  FakePlayer f(48000);
  auto& player = *f.player;
  EXPECT_EQ(player.buffered_ms(), 0u);
  // 11 s at 24 kHz become 11 s at 48 kHz: 10 s in the ring, 1 s waiting behind it.
  const auto second = constant_pcm(24000, 100);
  for (int i = 0; i < 11; ++i) ASSERT_TRUE(player.play_chunk(second, 24000, 1));
  EXPECT_EQ(player.buffered_ms(), 10000u);
  // The output reads 0.5 s of samples (two per frame); the next push refills the ring from the
  // overflow first.
  auto* stream = f.backend->newest_stream();
  ASSERT_NE(stream, nullptr);
  (void)drain(*stream, 24000);
  // 24000 samples at 48 kHz are 500 ms, and reading alone does not move the overflow into the
  // ring: 10000 - 500 = 9500.
  EXPECT_NEAR(static_cast<double>(player.buffered_ms()), 9500.0, 10.0);
  // This chunk is only 10 ms long. Without the refill from the overflow the ring would stand near
  // 9510 ms; reaching 10000 again shows that waiting audio moved up.
  ASSERT_TRUE(player.play_chunk(constant_pcm(240, 100), 24000, 1));
  EXPECT_EQ(player.buffered_ms(), 10000u);
  player.stop();
  EXPECT_EQ(player.buffered_ms(), 0u);
}

TEST(AudioPlayerPlay, ChunksWithoutSamplesChangeNothing) {
  FakePlayer f;
  // No bytes at all, and a single byte, which is half of a 16-bit sample. Both count as success
  // and must leave queue and level untouched.
  const std::vector<std::vector<std::uint8_t>> empties = {{}, {0x10}};
  for (const auto& bytes : empties) {
    ASSERT_TRUE(f.player->play_chunk(bytes, 24000, 1));
    EXPECT_EQ(f.player->buffered_ms(), 0u);
    EXPECT_EQ(f.player->output_level()->load(), 0.0f);
  }
}

TEST(AudioPlayerOutput, WithoutAnOutputTheRingFillsThenChunksAreDropped) {
  FakePlayer f;
  // The device's default is fine for probing, but no range can serve a stream later.
  f.backend->ranges = std::vector<OutputConfigRange>{{2, 8000, 96000, SampleFormat::Other}};
  log::Capture capture;
  const auto second = constant_pcm(24000, 100);
  // Twelve seconds go into a ring that holds ten. play_chunk still reports success each time,
  // although no output can be built and the excess is lost; the loss shows only in the log, once
  // and not per chunk.
  for (int i = 0; i < 12; ++i) ASSERT_TRUE(f.player->play_chunk(second, 24000, 1));
  EXPECT_TRUE(capture.contains("play_chunk: ensure_sink failed: no matching output config for 24000Hz"));
  EXPECT_EQ(f.player->buffered_ms(), 10000u);
  const auto lines = capture.texts();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("dropping audio") != std::string::npos; }),
            1);
  EXPECT_EQ(f.backend->open_streams.size(), 0u);
  // stop leaves a fresh player: the next chunks try to build an output again.
  f.player->stop();
  f.backend->ranges = std::vector<OutputConfigRange>{{2, 8000, 96000, SampleFormat::F32}};
  ASSERT_TRUE(f.player->play_chunk(constant_pcm(2400, 100), 24000, 1));
  EXPECT_EQ(f.backend->open_streams.size(), 1u);
  // Only the new 100 ms are counted, so the ten seconds queued before the stop are gone.
  EXPECT_EQ(f.player->buffered_ms(), 100u);
}

TEST(AudioPlayerOutput, StopReleasesTheOutputAndTheRing) {
  FakePlayer f;
  log::Capture capture;
  f.player->stop();  // never played: nothing to release
  ASSERT_TRUE(f.player->play_chunk(constant_pcm(24000, 8000), 24000, 1));
  ASSERT_EQ(f.backend->open_streams.size(), 1u);
  f.player->stop();
  EXPECT_TRUE(f.backend->open_streams.empty());
  EXPECT_EQ(f.player->buffered_ms(), 0u);
  EXPECT_TRUE(capture.contains("AudioPlayer::stop: starting"));
  EXPECT_TRUE(capture.contains("AudioPlayer::stop: done"));
  // A fresh ring: the next chunk starts from silence again.
  f.player->eq_set_enabled(false);
  f.player->spectral_enhancer_set_enabled(false);
  ASSERT_TRUE(f.player->play_chunk(constant_pcm(2400, 8000), 24000, 1));
  EXPECT_EQ(f.player->buffered_ms(), 100u);
  auto* stream = f.backend->newest_stream();
  ASSERT_NE(stream, nullptr);
  // The constant 8000 is about 0.24 of full scale, so a first sample near 0 can only come from the
  // fade-in, which requires that the ring counted as empty after stop.
  EXPECT_LT(std::fabs(drain(*stream, 2)[0]), 1e-3f);
}

// A stop that comes while the output is being built (here: as its stream starts) has let go of
// the queued audio; none of it may be heard once the build completes.
TEST(AudioPlayerOutput, AStopWhileTheOutputIsBeingBuiltLeavesNothingToHear) {
  FakePlayer f;
  bool first = true;
  f.backend->on_play = [&] {
    // The exchange makes only the first stream start trigger a stop. The chunk played at the end
    // starts a stream too and must be left alone.
    if (std::exchange(first, false)) f.player->stop();
  };
  ASSERT_TRUE(f.player->play_chunk(test::tone_pcm(440, 24000, 24000, 0.3), 24000, 1));
  EXPECT_EQ(f.player->buffered_ms(), 0u);
  // Prefilled with 1 so that a render which reports success but writes nothing fails the check as
  // well. Having no stream left to render is equally acceptable.
  std::vector<float> block(2 * 2400, 1.0f);
  if (f.backend->render_newest(block)) {
    EXPECT_EQ(*std::max_element(block.begin(), block.end()), 0.0f) << "stopped audio plays";
  }
  EXPECT_TRUE(f.backend->open_streams.empty());

  // The player is ready again: the next chunk is heard.
  ASSERT_TRUE(f.player->play_chunk(test::tone_pcm(440, 24000, 2400, 0.3), 24000, 1));
  auto* stream = f.backend->newest_stream();
  ASSERT_NE(stream, nullptr);
  const auto heard = drain(*stream, 2000);
  EXPECT_GT(*std::max_element(heard.begin(), heard.end()), 0.05f);
  f.player->stop();
}

TEST(AudioPlayerParameters, NewPlayerDefaults) {
  FakePlayer f;
  auto& p = *f.player;
  EXPECT_FALSE(p.get_stretch_enabled());
  // The stretch is off but already holds -2 semitones, so merely enabling it lowers the pitch.
  // Tests that need another shift have to set it themselves.
  EXPECT_FLOAT_EQ(p.get_stretch_semitones(), -2.0f);
  EXPECT_FLOAT_EQ(p.get_stretch_formant(), 0.0f);
  EXPECT_FLOAT_EQ(p.get_stretch_tonality(), 0.3f);
  // The equalizer, limiter and spectral enhancer start switched on, the equalizer with flat gains.
  // A test that measures the waveform closely has to switch off what would alter it.
  EXPECT_TRUE(p.eq_is_enabled());
  EXPECT_EQ(p.eq_get_all_gains(), std::vector<float>(10, 0.0f));
  EXPECT_TRUE(p.limiter_is_enabled());
  EXPECT_FLOAT_EQ(p.limiter_threshold(), -1.0f);
  EXPECT_FLOAT_EQ(p.limiter_release(), 10.0f);
  EXPECT_TRUE(p.spectral_enhancer_is_enabled());
  EXPECT_FLOAT_EQ(p.spectral_enhancer_amount(), 0.12f);
  EXPECT_FLOAT_EQ(p.spectral_enhancer_frequency(), 10000.0f);
  EXPECT_FALSE(p.noise_gate_is_enabled());
  EXPECT_FLOAT_EQ(p.noise_gate_threshold(), -40.0f);
  EXPECT_FLOAT_EQ(p.noise_gate_attack(), 1.0f);
  EXPECT_FLOAT_EQ(p.noise_gate_release(), 50.0f);
  EXPECT_FALSE(p.compressor_is_enabled());
  EXPECT_FLOAT_EQ(p.compressor_threshold(), -20.0f);
  EXPECT_FLOAT_EQ(p.compressor_ratio(), 2.0f);
  EXPECT_FLOAT_EQ(p.compressor_attack(), 10.0f);
  EXPECT_FLOAT_EQ(p.compressor_release(), 80.0f);
  EXPECT_FALSE(p.exciter_is_enabled());
  EXPECT_FLOAT_EQ(p.exciter_amount(), 0.3f);
  EXPECT_FALSE(p.loudness_is_enabled());
  EXPECT_FLOAT_EQ(p.loudness_target(), -16.0f);
  EXPECT_FALSE(p.breath_controller_is_enabled());
  EXPECT_FLOAT_EQ(p.breath_controller_amount(), 0.5f);
  EXPECT_FALSE(p.denoiser_is_enabled());
}

TEST(AudioPlayerParameters, SettersClampAndGettersReadBack) {
  FakePlayer f;
  auto& p = *f.player;
  struct Case {
    const char* name;
    void (AudioPlayer::*set)(float);
    // The getters have to be non-const members: a pointer to a const member function does not
    // convert to this type, so making one const breaks the table.
    float (AudioPlayer::*get)();
    float given, stored;
  };
  // Each row goes beyond one end of its range and expects that end back, as with a limiter
  // threshold of -10 stored as -6. The opposite end is not covered here.
  const Case cases[] = {
      {"noise gate threshold", &AudioPlayer::noise_gate_set_threshold, &AudioPlayer::noise_gate_threshold, 5, 0},
      {"noise gate attack", &AudioPlayer::noise_gate_set_attack, &AudioPlayer::noise_gate_attack, 0, 0.1f},
      {"noise gate release", &AudioPlayer::noise_gate_set_release, &AudioPlayer::noise_gate_release, 900, 500},
      {"compressor threshold", &AudioPlayer::compressor_set_threshold, &AudioPlayer::compressor_threshold, -99, -60},
      {"compressor ratio", &AudioPlayer::compressor_set_ratio, &AudioPlayer::compressor_ratio, 0.5f, 1},
      {"compressor attack", &AudioPlayer::compressor_set_attack, &AudioPlayer::compressor_attack, 200, 100},
      {"compressor release", &AudioPlayer::compressor_set_release, &AudioPlayer::compressor_release, 0, 1},
      {"exciter amount", &AudioPlayer::exciter_set_amount, &AudioPlayer::exciter_amount, 2, 1},
      {"enhancer amount", &AudioPlayer::spectral_enhancer_set_amount, &AudioPlayer::spectral_enhancer_amount, -1, 0},
      {"enhancer frequency", &AudioPlayer::spectral_enhancer_set_frequency,
       &AudioPlayer::spectral_enhancer_frequency, 100, 2000},
      {"loudness target", &AudioPlayer::loudness_set_target, &AudioPlayer::loudness_target, 0, -6},
      {"limiter threshold", &AudioPlayer::limiter_set_threshold, &AudioPlayer::limiter_threshold, -10, -6},
      {"limiter release", &AudioPlayer::limiter_set_release, &AudioPlayer::limiter_release, 1000, 100},
      {"breath amount", &AudioPlayer::breath_controller_set_amount, &AudioPlayer::breath_controller_amount, 3, 1},
  };
  for (const Case& c : cases) {
    (p.*c.set)(c.given);
    EXPECT_FLOAT_EQ((p.*c.get)(), c.stored) << c.name;
  }
  p.set_stretch_semitones(30);
  EXPECT_FLOAT_EQ(p.get_stretch_semitones(), 24.0f);
  p.set_stretch_formant(-13);
  EXPECT_FLOAT_EQ(p.get_stretch_formant(), -12.0f);
  p.set_stretch_tonality(-1);
  EXPECT_FLOAT_EQ(p.get_stretch_tonality(), 0.0f);
  p.set_stretch_enabled(true);
  EXPECT_TRUE(p.get_stretch_enabled());
}

TEST(AudioPlayerParameters, EqualizerBandsAndReset) {
  FakePlayer f;
  auto& p = *f.player;
  // Bands are numbered 0 to 9, so 10 is the first index out of range: setting it is ignored and
  // reading it gives 0.
  p.eq_set_gain(10, 6.0f);
  EXPECT_EQ(p.eq_get_gain(10), 0.0f);
  EXPECT_EQ(p.eq_get_all_gains(), std::vector<float>(10, 0.0f));
  p.eq_set_gain(3, 20.0f);
  EXPECT_EQ(p.eq_get_gain(3), 12.0f);
  // A list shorter than ten bands changes only the bands it covers. Band 3 keeps the 12 from
  // before, and -30 is clamped to -12.
  const std::vector<float> gains = {1, 2, -30};
  p.eq_set_all_gains(gains);
  EXPECT_EQ(p.eq_get_all_gains(), (std::vector<float>{1, 2, -12, 12, 0, 0, 0, 0, 0, 0}));
  p.eq_set_enabled(false);
  p.compressor_set_enabled(true);
  ASSERT_TRUE(p.play_chunk(constant_pcm(480, 3000), 24000, 1));
  // The reset comes after audio has passed through, and leaves the gains, the equalizer's switch
  // and the compressor's switch as they were.
  p.eq_reset();
  EXPECT_EQ(p.eq_get_all_gains(), (std::vector<float>{1, 2, -12, 12, 0, 0, 0, 0, 0, 0}));
  EXPECT_FALSE(p.eq_is_enabled());
  EXPECT_TRUE(p.compressor_is_enabled());
}

// Engine thread and text-to-speech play at once while commands change parameters, stop the
// player and read the queue; the output thread drains meanwhile. Run under ThreadSanitizer too.
TEST(AudioPlayerThreads, ConcurrentCallers) {
  FakePlayer f;
  auto& p = *f.player;
  std::atomic<bool> done{false};
  const auto chunk = constant_pcm(480, 4000);
  auto play = [&] {
    // Each caller queues 150 chunks of 20 ms, 3 s of audio. The results are ignored because stops
    // land at arbitrary points in between.
    for (int i = 0; i < 150; ++i) (void)p.play_chunk(chunk, 24000, 1);
  };
  std::thread engine(play);
  std::thread speech(play);
  std::thread commands([&] {
    for (int i = 0; !done.load(); ++i) {
      p.set_volume(static_cast<float>(i % 10) / 10.0f);
      p.set_speed(0.5f + static_cast<float>(i % 4) * 0.25f);
      p.eq_set_gain(static_cast<std::size_t>(i % 10), 3.0f);
      p.compressor_set_enabled(i % 2 == 0);
      p.set_stretch_semitones(static_cast<float>(i % 5));
      (void)p.buffered_ms();
      // This also fires at i = 0, so a stop may come before anything has played.
      if (i % 25 == 0) p.stop();
    }
  });
  std::thread output([&] {
    std::vector<float> block(960);
    while (!done.load()) {
      // The newest stream is looked up on each pass instead of being kept, since a stop from the
      // other thread may have released it. A pass with no stream simply renders nothing.
      f.backend->render_newest(block);
      std::this_thread::yield();
    }
  });
  engine.join();
  speech.join();
  // The flag may be set only after both players have finished, and must be set before the other
  // two are joined: they loop until they see it, so joining them first would hang.
  done.store(true);
  commands.join();
  output.join();
  // With all threads joined nothing can queue audio after this stop, so the empty queue and the
  // lack of open streams can be checked exactly.
  p.stop();
  EXPECT_EQ(p.buffered_ms(), 0u);
  EXPECT_TRUE(f.backend->open_streams.empty());
  ASSERT_TRUE(p.play_chunk(constant_pcm(960, 4000), 24000, 1));
  EXPECT_EQ(p.buffered_ms(), 40u);
}

}  // namespace
}  // namespace quillon

namespace quillon {
namespace {

// The stretch shifts by the user's semitones plus the opposite of what the output's speed will
// do (12 × log2(1 / speed)); off, the tone is queued unchanged.
TEST(AudioPlayerStretch, ShiftsByTheUserValueAndCompensatesTheSpeed) {
  struct Case {
    bool on;
    float speed, semitones;
    double hz;
  };
  // Off, the -2 semitones are ignored and 300 Hz stays. At speed 0.5 the compensation is 12 ×
  // log2(2) = 12 semitones, an octave up to 600 Hz. At speed 1 there is nothing to compensate, and
  // -12 gives 150 Hz.
  const Case cases[] = {{false, 1.0f, -2.0f, 300.0}, {true, 0.5f, 0.0f, 600.0}, {true, 1.0f, -12.0f, 150.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.on << " " << c.speed << " " << c.semitones);
    test::FakePlayer f;
    f.player->set_stretch_enabled(c.on);
    f.player->set_stretch_semitones(c.semitones);
    // The speed has to be set before play_chunk, because the shift is applied as the chunk is
    // queued. The change back to 1 afterwards does not alter the samples already in the ring.
    f.player->set_speed(c.speed);
    ASSERT_TRUE(f.player->play_chunk(test::tone_pcm(300, 24000, 24000, 0.3), 24000, 1));
    f.player->set_speed(1.0f);  // read the queue back sample by sample
    auto* stream = f.backend->newest_stream();
    ASSERT_NE(stream, nullptr);
    const auto queued = stream->render_frames(12000);  // consecutive ring samples
    // The first 6000 samples, a quarter of a second and so well past the 12 ms fade-in, are left
    // out of the measurement. The tolerance is 2 %, for instance 12 Hz at 600 Hz.
    EXPECT_NEAR(test::tone_frequency(std::vector<float>(queued.begin() + 6000, queued.end()), 24000), c.hz, c.hz * 0.02);
  }
}

}  // namespace
}  // namespace quillon
