// The voice-processing commands: equalizer, voice stretch, volume, speed and the effect stages.
//
// Every body locks TranslateState::audio_player for exactly one AudioPlayer call and hands it
// the arguments as read: the player clamps and stores. Without a player (no output device at
// start-up) a getter answers its fixed value and a setter does nothing. None of them fails once
// its arguments are read.
#include "desktop/native/app/commands/register_commands.hpp"

#include "core/audio/player/audio_player.hpp"
#include "core/util/json.hpp"
#include "core/util/log.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quillon {

namespace {

using PlayerSlot = std::shared_ptr<Locked<std::shared_ptr<AudioPlayer>>>;

// The equalizer has ten bands; without a player each reads 0 dB.
constexpr std::size_t kEqBands = 10;

// One row of a getter table: add_getters turns it into a registered command. T is the type of the
// reply, bool or float in the tables below.
template <class T>
struct Getter {
  // Must equal a name in the command table, byte for byte, for the page to reach the command.
  const char* name;
  // A plain function pointer: the lambdas in the tables capture nothing and so convert to it,
  // which keeps a row cheap to copy into a command body.
  T (*call)(AudioPlayer&);
  // The whole reply when the slot holds no player; the call above is then not made.
  T without_player;
};

// The counterpart for commands with one argument and no result. It needs no fallback value, since
// without a player the argument is simply dropped.
template <class T>
struct Setter {
  const char* name;
  // T is also the type the argument is read as, so it has to fit the command table: float for
  // number, bool for boolean.
  void (*call)(AudioPlayer&, T);
};

// The answers without a player are not all the player's starting values: the enhancer reads off
// (0.0, 8000 Hz) and the equalizer off here, while a fresh player has both on.
const Getter<bool> kSwitchGetters[] = {
    {"eq_is_enabled", [](AudioPlayer& p) { return p.eq_is_enabled(); }, false},
    {"get_stretch_enabled", [](AudioPlayer& p) { return p.get_stretch_enabled(); }, false},
    {"denoiser_is_enabled", [](AudioPlayer& p) { return p.denoiser_is_enabled(); }, false},
    {"spectral_enhancer_is_enabled",
     [](AudioPlayer& p) { return p.spectral_enhancer_is_enabled(); }, false},
    {"breath_controller_is_enabled",
     [](AudioPlayer& p) { return p.breath_controller_is_enabled(); }, false},
    {"noise_gate_is_enabled", [](AudioPlayer& p) { return p.noise_gate_is_enabled(); }, false},
    {"compressor_is_enabled", [](AudioPlayer& p) { return p.compressor_is_enabled(); }, false},
    {"exciter_is_enabled", [](AudioPlayer& p) { return p.exciter_is_enabled(); }, false},
    {"limiter_is_enabled", [](AudioPlayer& p) { return p.limiter_is_enabled(); }, true},
    {"loudness_is_enabled", [](AudioPlayer& p) { return p.loudness_is_enabled(); }, false},
};

// The last column is what the page shows when there is no player, for instance -40.0 for
// noise_gate_threshold. Changing a value here alters that answer alone, not what a player starts
// with.
const Getter<float> kValueGetters[] = {
    {"get_stretch_semitones", [](AudioPlayer& p) { return p.get_stretch_semitones(); }, -2.0F},
    {"get_stretch_formant", [](AudioPlayer& p) { return p.get_stretch_formant(); }, 0.0F},
    {"get_stretch_tonality", [](AudioPlayer& p) { return p.get_stretch_tonality(); }, 0.3F},
    {"spectral_enhancer_amount", [](AudioPlayer& p) { return p.spectral_enhancer_amount(); },
     0.0F},
    {"spectral_enhancer_frequency",
     [](AudioPlayer& p) { return p.spectral_enhancer_frequency(); }, 8000.0F},
    {"breath_controller_amount", [](AudioPlayer& p) { return p.breath_controller_amount(); },
     0.5F},
    {"noise_gate_threshold", [](AudioPlayer& p) { return p.noise_gate_threshold(); }, -40.0F},
    {"noise_gate_attack", [](AudioPlayer& p) { return p.noise_gate_attack(); }, 1.0F},
    {"noise_gate_release", [](AudioPlayer& p) { return p.noise_gate_release(); }, 50.0F},
    {"compressor_threshold", [](AudioPlayer& p) { return p.compressor_threshold(); }, -20.0F},
    {"compressor_ratio", [](AudioPlayer& p) { return p.compressor_ratio(); }, 2.0F},
    {"compressor_attack", [](AudioPlayer& p) { return p.compressor_attack(); }, 10.0F},
    {"compressor_release", [](AudioPlayer& p) { return p.compressor_release(); }, 80.0F},
    {"exciter_amount", [](AudioPlayer& p) { return p.exciter_amount(); }, 0.3F},
    {"limiter_threshold", [](AudioPlayer& p) { return p.limiter_threshold(); }, -1.0F},
    {"limiter_release", [](AudioPlayer& p) { return p.limiter_release(); }, 10.0F},
    {"loudness_target", [](AudioPlayer& p) { return p.loudness_target(); }, -16.0F},
};

// eq_set_enabled is left out on purpose, although eq_is_enabled stands among the getters:
// register_equalizer adds it with its log lines, and a row here would add the same name a second
// time.
const Setter<bool> kSwitchSetters[] = {
    {"set_stretch_enabled", [](AudioPlayer& p, bool v) { p.set_stretch_enabled(v); }},
    {"denoiser_set_enabled", [](AudioPlayer& p, bool v) { p.denoiser_set_enabled(v); }},
    {"spectral_enhancer_set_enabled",
     [](AudioPlayer& p, bool v) { p.spectral_enhancer_set_enabled(v); }},
    {"breath_controller_set_enabled",
     [](AudioPlayer& p, bool v) { p.breath_controller_set_enabled(v); }},
    {"noise_gate_set_enabled", [](AudioPlayer& p, bool v) { p.noise_gate_set_enabled(v); }},
    {"compressor_set_enabled", [](AudioPlayer& p, bool v) { p.compressor_set_enabled(v); }},
    {"exciter_set_enabled", [](AudioPlayer& p, bool v) { p.exciter_set_enabled(v); }},
    {"limiter_set_enabled", [](AudioPlayer& p, bool v) { p.limiter_set_enabled(v); }},
    {"loudness_set_enabled", [](AudioPlayer& p, bool v) { p.loudness_set_enabled(v); }},
};

// The command name and the player's method agree in each row but one: set_audio_speed calls
// set_speed. Volume has no row, because set_volume also has to update the settings.
const Setter<float> kValueSetters[] = {
    {"set_stretch_semitones", [](AudioPlayer& p, float v) { p.set_stretch_semitones(v); }},
    {"set_stretch_formant", [](AudioPlayer& p, float v) { p.set_stretch_formant(v); }},
    {"set_stretch_tonality", [](AudioPlayer& p, float v) { p.set_stretch_tonality(v); }},
    {"set_audio_speed", [](AudioPlayer& p, float v) { p.set_speed(v); }},
    {"denoiser_set_threshold", [](AudioPlayer& p, float v) { p.denoiser_set_threshold(v); }},
    {"spectral_enhancer_set_amount",
     [](AudioPlayer& p, float v) { p.spectral_enhancer_set_amount(v); }},
    {"spectral_enhancer_set_frequency",
     [](AudioPlayer& p, float v) { p.spectral_enhancer_set_frequency(v); }},
    {"breath_controller_set_amount",
     [](AudioPlayer& p, float v) { p.breath_controller_set_amount(v); }},
    {"noise_gate_set_threshold", [](AudioPlayer& p, float v) { p.noise_gate_set_threshold(v); }},
    {"noise_gate_set_attack", [](AudioPlayer& p, float v) { p.noise_gate_set_attack(v); }},
    {"noise_gate_set_release", [](AudioPlayer& p, float v) { p.noise_gate_set_release(v); }},
    {"compressor_set_threshold", [](AudioPlayer& p, float v) { p.compressor_set_threshold(v); }},
    {"compressor_set_ratio", [](AudioPlayer& p, float v) { p.compressor_set_ratio(v); }},
    {"compressor_set_attack", [](AudioPlayer& p, float v) { p.compressor_set_attack(v); }},
    {"compressor_set_release", [](AudioPlayer& p, float v) { p.compressor_set_release(v); }},
    {"exciter_set_amount", [](AudioPlayer& p, float v) { p.exciter_set_amount(v); }},
    {"limiter_set_threshold", [](AudioPlayer& p, float v) { p.limiter_set_threshold(v); }},
    {"limiter_set_release", [](AudioPlayer& p, float v) { p.limiter_set_release(v); }},
    {"loudness_set_target", [](AudioPlayer& p, float v) { p.loudness_set_target(v); }},
};

// Taking the array by reference lets the compiler deduce T and N, so a row added to a table is
// registered without a count to keep in step.
template <class T, std::size_t N>
Status add_getters(CommandRegistry& registry, const PlayerSlot& slot, const Getter<T> (&rows)[N]) {
  for (const auto& row : rows) {
    // Slot and row are captured by value because the body is called long after this loop has
    // ended. The slot is a shared pointer, so each body keeps the lock and its content alive, and
    // it looks up the player anew at each call instead of remembering one.
    auto body = [slot, row] {
      return slot->with([&](const std::shared_ptr<AudioPlayer>& player) {
        // The null test and the call happen under the same lock, so the player cannot be taken out
        // of the slot between them.
        return player ? row.call(*player) : row.without_player;
      });
    };
    // The first name that is refused ends the loop and its error goes to the caller. Nothing here
    // takes back the rows added before it.
    if (auto s = registry.add(row.name, body); !s) return s;
  }
  return {};
}

// Works like add_getters, but each body takes one T, matching the single argument of its row in
// the command table, and returns nothing, so the page's reply is null.
template <class T, std::size_t N>
Status add_setters(CommandRegistry& registry, const PlayerSlot& slot, const Setter<T> (&rows)[N]) {
  for (const auto& row : rows) {
    auto body = [slot, row](T value) {
      slot->with([&](const std::shared_ptr<AudioPlayer>& player) {
        // Without a player the call still succeeds: the page gets null, not an error, and the
        // value is not kept for a later player.
        if (player) row.call(*player, value);
      });
    };
    if (auto s = registry.add(row.name, body); !s) return s;
  }
  return {};
}

// "[0.0, 12.0, -3.5]": the gain lists of the equalizer's log lines.
std::string gain_list(const std::vector<float>& gains) {
  // An empty list gives "[]" and a single gain gives "[0.0]". The numbers have the same form as in
  // a float reply; only the space after the comma differs from the JSON the page receives.
  std::string out = "[";
  for (std::size_t i = 0; i < gains.size(); ++i) {
    if (i != 0) out += ", ";
    out += json::format_f32(gains[i]);
  }
  out += ']';
  return out;
}

// The equalizer commands with more than a plain call: band arguments, the gain list and the
// switch's log lines.
Status register_equalizer(CommandRegistry& registry, const PlayerSlot& slot) {
  // The range of the band is left to the player. Without one the number is not looked at, so band
  // 3 and band 99 both answer 0 dB.
  if (auto s = registry.add("eq_get_gain",
                            [slot](std::uint64_t band) {
                              return slot->with([&](const std::shared_ptr<AudioPlayer>& player) {
                                return player ? player->eq_get_gain(band) : 0.0F;
                              });
                            });
      !s) {
    return s;
  }
  if (auto s = registry.add("eq_set_gain",
                            [slot](std::uint64_t band, float gain_db) {
                              // The parameters follow the order of the command table row, band and
                              // then gainDb. Both are numbers that convert into each other, so a
                              // swapped pair could go unnoticed by the compiler.
                              slot->with([&](const std::shared_ptr<AudioPlayer>& player) {
                                if (player) player->eq_set_gain(band, gain_db);
                              });
                            });
      !s) {
    return s;
  }
  if (auto s = registry.add("eq_set_enabled",
                            [slot](bool enabled) {
                              // Logged before the lock is taken, so the request leaves a trace
                              // even if the body then waits for the player or finds none.
                              log::info("Command eq_set_enabled called: {}", enabled);
                              slot->with([&](const std::shared_ptr<AudioPlayer>& player) {
                                if (player) {
                                  player->eq_set_enabled(enabled);
                                } else {
                                  log::warn("eq_set_enabled: audio_player is None");
                                }
                              });
                            });
      !s) {
    return s;
  }
  if (auto s = registry.add("eq_get_all_gains",
                            [slot] {
                              log::info("Command eq_get_all_gains called");
                              // The lambda returns the list by value, so this is a copy of its
                              // own. The lock is released before the list is formatted, logged and
                              // returned.
                              auto gains = slot->with([](const std::shared_ptr<AudioPlayer>& p) {
                                // Answers a full list of ten zeros instead of an empty one, so the
                                // page finds an entry for each band and the list agrees with what
                                // eq_get_gain answers.
                                return p ? p->eq_get_all_gains()
                                         : std::vector<float>(kEqBands, 0.0F);
                              });
                              log::info("eq_get_all_gains returning: {}", gain_list(gains));
                              return gains;
                            });
      !s) {
    return s;
  }
  if (auto s = registry.add("eq_set_all_gains",
                            [slot](const std::vector<float>& gains) {
                              slot->with([&](const std::shared_ptr<AudioPlayer>& player) {
                                // Tested first so that the log tells the two cases apart: a call
                                // without a player leaves only the warning, and the gains are
                                // logged only when they are about to be handed over.
                                if (!player) {
                                  log::warn("eq_set_all_gains: audio_player is None");
                                  return;
                                }
                                // Shows the gains as the page sent them, before the player has
                                // seen them; eq_get_all_gains logs the ones it reads back. The
                                // length of the list is not compared with kEqBands here.
                                log::info("Command eq_set_all_gains called, gains: {}",
                                          gain_list(gains));
                                player->eq_set_all_gains(gains);
                              });
                            });
      !s) {
    return s;
  }
  return registry.add("eq_reset", [slot] {
    slot->with([](const std::shared_ptr<AudioPlayer>& player) {
      if (player) player->eq_reset();
    });
  });
}

}  // namespace

// Both pointers must be non-null, since the bodies use them without a test; it is the player
// inside the slot that may be missing. Registration stops at the first error, which is returned as
// it is, and the commands added up to then stay in the registry.
Status register_player_commands(CommandRegistry& registry, PlayerSlot slot,
                                std::shared_ptr<HeldSettings> settings) {
  if (auto s = add_getters(registry, slot, kSwitchGetters); !s) return s;
  if (auto s = add_getters(registry, slot, kValueGetters); !s) return s;
  if (auto s = add_setters(registry, slot, kSwitchSetters); !s) return s;
  if (auto s = add_setters(registry, slot, kValueSetters); !s) return s;
  if (auto s = register_equalizer(registry, slot); !s) return s;
  // The settings keep the volume as asked, unclamped, even without a player; the player lock is
  // released before the settings lock is taken.
  return registry.add("set_volume", [slot, settings = std::move(settings)](float volume) {
    slot->with([&](const std::shared_ptr<AudioPlayer>& player) {
      if (player) player->set_volume(volume);
    });
    // Runs whether or not there was a player. Between the two locks the player and the settings
    // may briefly disagree, but two set_volume calls cannot interleave there: the command is a
    // sync one, and those run one at a time.
    settings->update([&](AppSettings& held) { held.volume = volume; });
  });
}

}  // namespace quillon
