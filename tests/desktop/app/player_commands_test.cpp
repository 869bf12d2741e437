/*
 * Calls the registered player commands by name with JSON arguments and compares the JSON text they
 * answer. The first test registers them over a state that has no audio player, where getters
 * answer fixed values and setters answer null. The fixture instead puts a player on a fake audio
 * backend into the state, so the later tests can set a value by command and read it back by
 * command or from the player itself. Both ways go through run(), which calls the handler's
 * synchronous body on the test's own thread. Registration has to come first, because run() reports
 * a name it cannot find as a failure.
 */
#include "core/audio/player/audio_player.hpp"
#include "core/util/log.hpp"
#include "desktop/native/app/commands/register_commands.hpp"
#include "tests/support/fake_audio_device.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace quillon {
namespace {

using nlohmann::json;

// Finds the handler and runs it on the calling thread. Without arguments the command gets an empty
// JSON object, which is what the getters in the tables take as "{}".
CommandOutcome run(const CommandRegistry& registry, const std::string& name,
                   const json& args = json::object()) {
  const CommandHandlers* handlers = registry.find(name);
  EXPECT_NE(handlers, nullptr) << name;
  // EXPECT_NE records the failure but does not leave the function, so this return keeps a null
  // handler from being called. The caller gets a default outcome and a table loop goes on to its
  // next row.
  if (handlers == nullptr) return {};
  return handlers->run_sync(args);
}

// One row of the table: the command, its arguments as JSON text and the exact reply text. Replies
// are compared as strings, so "0.0" and "0" would be two different answers.
struct Answer {
  const char* name;
  const char* args;
  const char* reply;
};

// The state is created from a config alone, with no callback that supplies a player. The commands
// must still answer successfully, so a page can draw its controls before there is any sound
// output.
TEST(PlayerCommands, WithoutAPlayerGettersAnswerFixedValuesAndSettersNothing) {
  const TranslateState state = TranslateState::create(AppConfig{});
  CommandRegistry registry;
  ASSERT_TRUE(register_commands(registry, state).ok());

  // The getters stand before the setters, so their replies are the values of a state nobody has
  // changed. Band 10 lies one past the ten gains that eq_get_all_gains lists (0 to 9) and still
  // answers 0.0 instead of an error. The limiter is the one stage that answers true to its enabled
  // question.
  const Answer answers[] = {
      {"eq_get_gain", R"({"band":3})", "0.0"},
      {"eq_get_gain", R"({"band":10})", "0.0"},
      {"eq_is_enabled", "{}", "false"},
      {"eq_get_all_gains", "{}", "[0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0]"},
      {"get_stretch_enabled", "{}", "false"},
      {"get_stretch_semitones", "{}", "-2.0"},
      {"get_stretch_formant", "{}", "0.0"},
      {"get_stretch_tonality", "{}", "0.3"},
      {"denoiser_is_enabled", "{}", "false"},
      {"spectral_enhancer_is_enabled", "{}", "false"},
      {"spectral_enhancer_amount", "{}", "0.0"},
      {"spectral_enhancer_frequency", "{}", "8000.0"},
      {"breath_controller_is_enabled", "{}", "false"},
      {"breath_controller_amount", "{}", "0.5"},
      {"noise_gate_is_enabled", "{}", "false"},
      {"noise_gate_threshold", "{}", "-40.0"},
      {"noise_gate_attack", "{}", "1.0"},
      {"noise_gate_release", "{}", "50.0"},
      {"compressor_is_enabled", "{}", "false"},
      {"compressor_threshold", "{}", "-20.0"},
      {"compressor_ratio", "{}", "2.0"},
      {"compressor_attack", "{}", "10.0"},
      {"compressor_release", "{}", "80.0"},
      {"exciter_is_enabled", "{}", "false"},
      {"exciter_amount", "{}", "0.3"},
      {"limiter_is_enabled", "{}", "true"},
      {"limiter_threshold", "{}", "-1.0"},
      {"limiter_release", "{}", "10.0"},
      {"loudness_is_enabled", "{}", "false"},
      {"loudness_target", "{}", "-16.0"},
      {"eq_set_gain", R"({"band":2,"gainDb":6})", "null"},
      {"eq_set_enabled", R"({"enabled":true})", "null"},
      {"eq_set_all_gains", R"({"gains":[1,2,3]})", "null"},
      {"eq_reset", "{}", "null"},
      {"set_stretch_enabled", R"({"enabled":true})", "null"},
      {"set_stretch_semitones", R"({"semitones":4})", "null"},
      {"set_stretch_formant", R"({"semitones":4})", "null"},
      {"set_stretch_tonality", R"({"tonality":0.9})", "null"},
      {"set_audio_speed", R"({"speed":2})", "null"},
      {"denoiser_set_enabled", R"({"enabled":true})", "null"},
      {"denoiser_set_threshold", R"({"thresholdDb":-30})", "null"},
      {"spectral_enhancer_set_enabled", R"({"enabled":true})", "null"},
      {"spectral_enhancer_set_amount", R"({"amount":0.5})", "null"},
      {"spectral_enhancer_set_frequency", R"({"freq":9000})", "null"},
      {"breath_controller_set_enabled", R"({"enabled":true})", "null"},
      {"breath_controller_set_amount", R"({"amount":0.1})", "null"},
      {"noise_gate_set_enabled", R"({"enabled":true})", "null"},
      {"noise_gate_set_threshold", R"({"thresholdDb":-30})", "null"},
      {"noise_gate_set_attack", R"({"attackMs":3})", "null"},
      {"noise_gate_set_release", R"({"releaseMs":70})", "null"},
      {"compressor_set_enabled", R"({"enabled":true})", "null"},
      {"compressor_set_threshold", R"({"thresholdDb":-10})", "null"},
      {"compressor_set_ratio", R"({"ratio":4})", "null"},
      {"compressor_set_attack", R"({"attackMs":5})", "null"},
      {"compressor_set_release", R"({"releaseMs":90})", "null"},
      {"exciter_set_enabled", R"({"enabled":true})", "null"},
      {"exciter_set_amount", R"({"amount":0.6})", "null"},
      {"limiter_set_enabled", R"({"enabled":false})", "null"},
      {"limiter_set_threshold", R"({"thresholdDb":-3})", "null"},
      {"limiter_set_release", R"({"releaseMs":20})", "null"},
      {"loudness_set_enabled", R"({"enabled":true})", "null"},
      {"loudness_set_target", R"({"lufs":-20})", "null"},
  };
  // The capture has to exist before the loop, because the log checks after it look for lines
  // written by the table's calls.
  log::Capture capture;
  for (const auto& answer : answers) {
    const auto outcome = run(registry, answer.name, json::parse(answer.args));
    EXPECT_TRUE(outcome.ok) << answer.name;
    EXPECT_EQ(outcome.json, answer.reply) << answer.name << " " << answer.args;
  }
  // A setter's null reply looks the same with and without a player, so the log line is what shows
  // that the call found none.
  EXPECT_TRUE(capture.contains("eq_set_enabled: audio_player is None"));
  EXPECT_TRUE(capture.contains("Command eq_set_enabled called: true"));
  EXPECT_TRUE(capture.contains("eq_set_all_gains: audio_player is None"));
  // The log writes the list with a space after each comma, while the JSON reply in the table has
  // none. The text checked here is only the beginning of the line's list.
  EXPECT_TRUE(capture.contains("eq_get_all_gains returning: [0.0, 0.0, 0.0, 0.0, 0.0, 0.0"));

  // The settings keep the asked volume even without a player.
  EXPECT_TRUE(run(registry, "set_volume", json{{"volume", 1.5}}).ok);
  // 1.5 has an exact binary form, so the float can be compared without a tolerance. The settings
  // store it as asked, above the 1.0 that the player itself keeps in the test further down.
  EXPECT_EQ(state.settings->copy().volume, 1.5F);
}

// Keeps its own pointer to the player that the commands use, so a test can look past the commands
// at what the player stored. GoogleTest builds a new fixture object for each test, so gains and
// switches set in one test are not seen by the next.
class PlayerCommandsOverAPlayer : public ::testing::Test {
 protected:
  // Builds the player first, then the state, then the registrations, as each step uses the one
  // before. A failed ASSERT in SetUp makes GoogleTest skip the test body, so no test runs on a
  // half-built fixture.
  void SetUp() override {
    auto created = AudioPlayer::create(test::make_fake_host(backend_));
    ASSERT_TRUE(created.ok()) << created.error();
    player_ = std::move(created).value();
    // The callback ignores its two float arguments and returns what player_ holds when it is
    // called, so player_ must be filled before this line. It captures this, which holds as long as
    // the state stays a member of the fixture.
    state_ = TranslateState::create(AppConfig{}, [this](float, float) { return player_; });
    ASSERT_TRUE(register_commands(registry_, state_).ok());
  }

  std::shared_ptr<test::FakeAudioBackend> backend_ = std::make_shared<test::FakeAudioBackend>();
  std::shared_ptr<AudioPlayer> player_;
  TranslateState state_;
  CommandRegistry registry_;
};

// One row: a setter with its arguments, the getter that reads the same value, and the reply
// expected from that getter. getter_args differs from "{}" only for eq_get_gain, which needs to
// know the band.
struct RoundTrip {
  const char* setter;
  const char* args;
  const char* getter;
  const char* getter_args;
  const char* reply;
};

// Each setter reaches its own player operation with the value unchanged; the getter then reads
// what the player stored (clamped where the value is outside the stage's range).
TEST_F(PlayerCommandsOverAPlayer, SettersReachTheirPlayerOperationAndGettersReadItBack) {
  // The rows run in order on one player, so a later row sees what earlier rows stored: band 4
  // reads -3.5 first, and after a request for 40 it reads the limit 12.0. In the same way a ratio
  // of 50 reads back as 20.0. Fractions such as 0.25, 0.75 and 5.5 are exact in binary, so they
  // return with the same digits.
  const RoundTrip trips[] = {
      {"eq_set_gain", R"({"band":4,"gainDb":-3.5})", "eq_get_gain", R"({"band":4})", "-3.5"},
      {"eq_set_gain", R"({"band":4,"gainDb":40})", "eq_get_gain", R"({"band":4})", "12.0"},
      {"eq_set_enabled", R"({"enabled":false})", "eq_is_enabled", "{}", "false"},
      {"set_stretch_enabled", R"({"enabled":true})", "get_stretch_enabled", "{}", "true"},
      {"set_stretch_semitones", R"({"semitones":5.5})", "get_stretch_semitones", "{}", "5.5"},
      {"set_stretch_formant", R"({"semitones":-3})", "get_stretch_formant", "{}", "-3.0"},
      {"set_stretch_tonality", R"({"tonality":0.75})", "get_stretch_tonality", "{}", "0.75"},
      {"denoiser_set_enabled", R"({"enabled":true})", "denoiser_is_enabled", "{}", "true"},
      {"spectral_enhancer_set_enabled", R"({"enabled":false})", "spectral_enhancer_is_enabled",
       "{}", "false"},
      {"spectral_enhancer_set_amount", R"({"amount":0.25})", "spectral_enhancer_amount", "{}",
       "0.25"},
      {"spectral_enhancer_set_frequency", R"({"freq":9000})", "spectral_enhancer_frequency", "{}",
       "9000.0"},
      {"breath_controller_set_enabled", R"({"enabled":true})", "breath_controller_is_enabled",
       "{}", "true"},
      {"breath_controller_set_amount", R"({"amount":0.25})", "breath_controller_amount", "{}",
       "0.25"},
      {"noise_gate_set_enabled", R"({"enabled":true})", "noise_gate_is_enabled", "{}", "true"},
      {"noise_gate_set_threshold", R"({"thresholdDb":-33})", "noise_gate_threshold", "{}",
       "-33.0"},
      {"noise_gate_set_attack", R"({"attackMs":3})", "noise_gate_attack", "{}", "3.0"},
      {"noise_gate_set_release", R"({"releaseMs":70})", "noise_gate_release", "{}", "70.0"},
      {"compressor_set_enabled", R"({"enabled":true})", "compressor_is_enabled", "{}", "true"},
      {"compressor_set_threshold", R"({"thresholdDb":-12})", "compressor_threshold", "{}",
       "-12.0"},
      {"compressor_set_ratio", R"({"ratio":4})", "compressor_ratio", "{}", "4.0"},
      {"compressor_set_ratio", R"({"ratio":50})", "compressor_ratio", "{}", "20.0"},
      {"compressor_set_attack", R"({"attackMs":5})", "compressor_attack", "{}", "5.0"},
      {"compressor_set_release", R"({"releaseMs":90})", "compressor_release", "{}", "90.0"},
      {"exciter_set_enabled", R"({"enabled":true})", "exciter_is_enabled", "{}", "true"},
      {"exciter_set_amount", R"({"amount":0.5})", "exciter_amount", "{}", "0.5"},
      {"limiter_set_enabled", R"({"enabled":false})", "limiter_is_enabled", "{}", "false"},
      {"limiter_set_threshold", R"({"thresholdDb":-3})", "limiter_threshold", "{}", "-3.0"},
      {"limiter_set_release", R"({"releaseMs":20})", "limiter_release", "{}", "20.0"},
      {"loudness_set_enabled", R"({"enabled":true})", "loudness_is_enabled", "{}", "true"},
      {"loudness_set_target", R"({"lufs":-20})", "loudness_target", "{}", "-20.0"},
  };
  for (const auto& trip : trips) {
    const auto set = run(registry_, trip.setter, json::parse(trip.args));
    EXPECT_TRUE(set.ok) << trip.setter;
    // A setter answers null even when the value was clamped, so only the getter shows the page
    // which value is in force.
    EXPECT_EQ(set.json, "null") << trip.setter;
    EXPECT_EQ(run(registry_, trip.getter, json::parse(trip.getter_args)).json, trip.reply)
        << trip.setter << " " << trip.args;
  }
}

TEST_F(PlayerCommandsOverAPlayer, VolumeSpeedAndTheGainList) {
  EXPECT_TRUE(run(registry_, "set_volume", json{{"volume", 1.5}}).ok);
  // One command leaves two different records: the player stops at 1.0 while the settings keep the
  // 1.5 that was asked. Code that needs the asked volume has to read the settings.
  EXPECT_EQ(player_->volume(), 1.0F);
  EXPECT_EQ(state_.settings->copy().volume, 1.5F);
  EXPECT_TRUE(run(registry_, "set_audio_speed", json{{"speed", 1.25}}).ok);
  EXPECT_EQ(player_->speed(), 1.25F);

  log::Capture capture;
  // Twelve gains arrive for ten bands. Bands 0 to 9 take 1 to 10, and the surplus 11 and -12 must
  // be dropped without failing the command.
  EXPECT_TRUE(run(registry_, "eq_set_all_gains",
                  json::parse(R"({"gains":[1,2,3,4,5,6,7,8,9,10,11,-12]})")).ok);
  // A list shorter than ten changes only the bands it covers: bands 0 and 1 become -1 and -2.5,
  // and bands 2 to 9 keep 3 to 10 from the call before.
  EXPECT_EQ(run(registry_, "eq_set_all_gains", json::parse(R"({"gains":[-1,-2.5]})")).json, "null");
  EXPECT_EQ(run(registry_, "eq_get_all_gains").json,
            "[-1.0,-2.5,3.0,4.0,5.0,6.0,7.0,8.0,9.0,10.0]");
  EXPECT_TRUE(capture.contains("Command eq_set_all_gains called, gains: [-1.0, -2.5]"));
  EXPECT_TRUE(capture.contains(
      "eq_get_all_gains returning: [-1.0, -2.5, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0, 10.0]"));
  // Band 10 is out of range even with a player present. Setting it answers null and changes
  // nothing that can be read back, and reading it answers 0.0.
  EXPECT_EQ(run(registry_, "eq_set_gain", json::parse(R"({"band":10,"gainDb":5})")).json, "null");
  EXPECT_EQ(run(registry_, "eq_get_gain", json::parse(R"({"band":10})")).json, "0.0");

  // A reset clears the chain's running state; the gains stay.
  EXPECT_EQ(run(registry_, "eq_reset").json, "null");
  EXPECT_EQ(run(registry_, "eq_get_gain", json::parse(R"({"band":1})")).json, "-2.5");
}

TEST_F(PlayerCommandsOverAPlayer, AnIllTypedArgumentLeavesThePlayerUntouched) {
  // The attack is sent as the string "3", not the number 3. The command must refuse it and name
  // the argument, and the player keeps its starting attack of 1.0.
  const auto refused = run(registry_, "noise_gate_set_attack", json{{"attackMs", "3"}});
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.json.find("attackMs"), std::string::npos) << refused.json;
  EXPECT_EQ(player_->noise_gate_attack(), 1.0F);
  // Here the type is right but the key is not: the command reads `semitones`, so `formant` leaves
  // the required argument missing.
  EXPECT_FALSE(run(registry_, "set_stretch_formant", json{{"formant", 2}}).ok);
  EXPECT_EQ(player_->get_stretch_formant(), 0.0F);
}

}  // namespace
}  // namespace quillon
