// Bodies of the settings commands over the held records (load_config, save_config,
// get_settings, set_settings), for the dispatcher to wire into its command table.
//
// Reply convention of every body in this folder: success = the reply's compact JSON text, ready
// to be sent as it stands ("null" for no result); error = the rejection's text, which the
// dispatcher sends as a JSON string.
//
// Argument reading: the dispatcher reads `config` with config_from_command_arg and `settings`
// with settings_from_command_arg (app_config.hpp, app_settings.hpp) and, on failure, rejects with
// its argument error around their text; the *_command functions below do that whole step
// themselves and are the simplest thing to wire.
#pragma once

#include "core/util/result.hpp"
#include "desktop/native/config/app_config.hpp"
#include "desktop/native/config/app_settings.hpp"

#include <nlohmann/json.hpp>

#include <mutex>
#include <string>
#include <utility>

namespace quillon {

// A record behind a lock of its own (TranslateState::config and ::settings). Every access holds
// the lock only for the copy or the replacement; nothing waits or writes files while holding it.
template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  [[nodiscard]] T copy() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void replace(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  // Runs `change(T&)` under the lock (set_volume stores AppSettings::volume this way).
  template <class F>
  void update(F&& change) {
    std::lock_guard lock(mutex_);
    std::forward<F>(change)(value_);
  }

 private:
  mutable std::mutex mutex_;
  T value_;
};

using HeldConfig = Guarded<AppConfig>;
using HeldSettings = Guarded<AppSettings>;

// load_config: logs "load_config: font_size=24, font_color='#000000'" and replies the held
// record's compact form. Never reads config.json, never fails.
[[nodiscard]] std::string load_config_body(const HeldConfig& held);

// save_config: logs "save_config: stretch_semitones=-12", replaces the held record, releases the
// lock, then writes config.json. Replies "null"; when the write fails the held record stays
// replaced and the reply is the error "Failed to write config: <cause>".
[[nodiscard]] Result<std::string> save_config_body(HeldConfig& held, AppConfig config);

// get_settings: the held AppSettings' compact form.
[[nodiscard]] std::string get_settings_body(const HeldSettings& held);

// set_settings: replaces the held record whole, replies "null".
[[nodiscard]] std::string set_settings_body(HeldSettings& held, AppSettings settings);

// Argument reading + body. A failed read rejects with
// "invalid args `config` for command `save_config`: <reader text>" (resp. `settings` /
// `set_settings`) before anything is logged or changed.
[[nodiscard]] Result<std::string> save_config_command(HeldConfig& held, const nlohmann::json& args);
[[nodiscard]] Result<std::string> set_settings_command(HeldSettings& held, const nlohmann::json& args);

// The small-settings-file commands with their argument reading (see eq_files.hpp).
[[nodiscard]] Result<std::string> eq_save_settings_command(const nlohmann::json& args);
[[nodiscard]] Result<std::string> eq_save_advanced_settings_command(const nlohmann::json& args);
[[nodiscard]] Result<std::string> set_save_path_command(const nlohmann::json& args);

}  // namespace quillon
