/*
 * Pins down what a new TranslateState holds, how its audio player is obtained, and that copies are
 * handles to the same data. Creation takes a config and, optionally, a factory that receives
 * volume and speed and returns the player; the tests pass their own factory, so no real player is
 * needed. The last test fixes the JSON text of a history entry.
 */
#include "desktop/native/app/translate_state.hpp"

#include "core/util/log.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace quillon {
namespace {

// AudioPlayer is opaque here: the factory's result is only compared by identity.
std::shared_ptr<AudioPlayer> opaque_player(const std::shared_ptr<int>& owner) {
  // The aliasing constructor shares the int's ownership but stores its address as an AudioPlayer
  // pointer, which must not be dereferenced. Two calls with one owner compare equal, since
  // shared_ptr equality looks at the stored address.
  return std::shared_ptr<AudioPlayer>(owner, reinterpret_cast<AudioPlayer*>(owner.get()));
}

TEST(TranslateState, FreshStateHoldsTheInitialValuesAndLogsNothingWithoutAPlayer) {
  AppConfig config;
  config.font_size = 31;
  // The capture starts before create() so that anything logged during creation is seen.
  log::Capture capture;
  const TranslateState state = TranslateState::create(config);

  EXPECT_EQ(state.engine_state->get(), EngineState::idle());
  EXPECT_TRUE(state.history->get().empty());
  EXPECT_EQ(state.history_backup->get(), std::nullopt);
  EXPECT_EQ(state.audio_player->get(), nullptr);
  EXPECT_EQ(state.settings->copy(), (AppSettings{"vi", 1.0F, true}));
  EXPECT_EQ(state.next_history_id->get(), 0U);
  EXPECT_EQ(load_level(*state.input_level), 0.0F);
  EXPECT_FALSE(state.session->is_running());
  EXPECT_EQ(state.capture_stop->get(), nullptr);
  EXPECT_EQ(state.stt_stop_flag->get(), nullptr);
  EXPECT_EQ(state.last_tts_audio->get(), std::nullopt);
  EXPECT_EQ(state.config->copy(), config);
  EXPECT_TRUE(capture.lines().empty());
}

TEST(TranslateState, ThePlayerIsOpenedOnceWithTheConfiguredVolumeAndSpeedUnclamped) {
  // The player clamps (5.0 -> 1.0, 0.0 -> 0.05) itself; the state hands the values on as they are.
  AppConfig config;
  config.volume = 5.0;
  config.speed = 0.0;
  auto owner = std::make_shared<int>(0);
  std::vector<std::pair<float, float>> opened;
  const TranslateState state =
      TranslateState::create(config, [&](float volume, float speed) {
        opened.emplace_back(volume, speed);
        return opaque_player(owner);
      });
  // This has to be an ASSERT: with no recorded call, opened[0] below would read past the end.
  ASSERT_EQ(opened.size(), 1U);
  EXPECT_EQ(opened[0], (std::pair<float, float>{5.0F, 0.0F}));
  EXPECT_EQ(state.audio_player->get(), opaque_player(owner));

  // A factory that returns null stands for a missing device; creation still completes and the
  // player slot stays null.
  const TranslateState no_device =
      TranslateState::create(config, [](float, float) { return std::shared_ptr<AudioPlayer>(); });
  EXPECT_EQ(no_device.audio_player->get(), nullptr);
}

TEST(TranslateState, CopiesShareEveryMember) {
  const TranslateState original = TranslateState::create(AppConfig{});
  // Even a const copy can be written through, because its members point to shared objects.
  const TranslateState copy = original;  // NOLINT: the copy is the point

  copy.engine_state->set(EngineState::connecting());
  copy.history->with([](auto& list) { list.push_back({7, "hello", "t"}); });
  copy.settings->update([](AppSettings& s) { s.volume = 0.25F; });
  store_level(*copy.input_level, 0.5F);
  auto flag = std::make_shared<std::atomic<bool>>(false);
  copy.capture_stop->set(flag);

  EXPECT_EQ(original.engine_state->get(), EngineState::connecting());
  EXPECT_EQ(original.history->get(), (std::vector<HistoryEntry>{{7, "hello", "t"}}));
  // 0.25 and 0.5 are exact in binary floating point, so plain equality is enough here and below.
  EXPECT_EQ(original.settings->copy().volume, 0.25F);
  EXPECT_EQ(load_level(*original.input_level), 0.5F);
  EXPECT_EQ(original.capture_stop->get(), flag);
  EXPECT_EQ(original.session, copy.session);
}

TEST(TranslateState, HistoryEntryJsonKeepsItsFieldOrder) {
  // Comparing the dumped text checks field order and quote escaping, which comparing parsed
  // objects would miss.
  EXPECT_EQ(to_json(HistoryEntry{3, "Hallo \"Welt\"", "12:00"}).dump(),
            R"({"id":3,"text":"Hallo \"Welt\"","timestamp":"12:00"})");
}

}  // namespace
}  // namespace quillon
