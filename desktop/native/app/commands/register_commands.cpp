/*
 * Fills a CommandRegistry with name and body pairs, where each body is a small lambda over the
 * shared state it needs. The lambdas capture shared_ptr copies, so registered handlers keep that
 * state alive by themselves; the Emitter is the exception, captured by reference. Each
 * registration function stops at its first failure and passes that Status up, leaving the names
 * added before it in the registry. register_commands chains the themes in the same way. It leaves
 * out the update commands, which need their own call with an Updater and an Emitter.
 */
#include "desktop/native/app/commands/register_commands.hpp"

#include "core/engine/session_commands.hpp"
#include "desktop/native/account/libsecret_backend.hpp"
#include "desktop/native/config/eq_files.hpp"

#include <functional>
#include <string>
#include <utility>

namespace quillon {

namespace {

using Json = nlohmann::json;

// The settings module's bodies answer compact JSON text, to be sent as it stands.
Result<RawJson> raw(Result<std::string> text) {
  if (!text) return std::move(text).take_error();
  return RawJson{std::move(text).value()};
}

}  // namespace

Status register_session_time_commands(CommandRegistry& registry,
                                      std::shared_ptr<SessionManager> session) {
  if (auto s = registry.add("get_session_time", [session] { return get_session_time(*session); });
      !s) {
    return s;
  }
  if (auto s = registry.add("was_user_stopped", [session] { return was_user_stopped(*session); });
      !s) {
    return s;
  }
  // The last body takes the pointer by move, while the two above hold copies. A body added after
  // this one would capture an empty pointer.
  return registry.add("get_elapsed_seconds",
                      [session = std::move(session)] { return get_elapsed_seconds(*session); });
}

// Bodies are grouped in two tables by whether they take arguments, since the two kinds enter the
// registry by different calls. std::function gives lambdas with different captures one type, so
// that they fit in one array.
Status register_settings_commands(CommandRegistry& registry, std::shared_ptr<HeldConfig> config,
                                  std::shared_ptr<HeldSettings> settings) {
  // The settings module reads these records itself: its number rules follow its files.
  const std::pair<const char*, std::function<Result<RawJson>(const Json&)>> reading[] = {
      {"save_config", [config](const Json& args) { return raw(save_config_command(*config, args)); }},
      {"set_settings",
       [settings](const Json& args) { return raw(set_settings_command(*settings, args)); }},
      {"eq_save_settings", [](const Json& args) { return raw(eq_save_settings_command(args)); }},
      {"eq_save_advanced_settings",
       [](const Json& args) { return raw(eq_save_advanced_settings_command(args)); }},
      {"set_save_path", [](const Json& args) { return raw(set_save_path_command(args)); }},
  };
  for (const auto& [name, body] : reading) {
    if (auto s = registry.add_reading_args(name, body); !s) return s;
  }
  const std::pair<const char*, std::function<Result<RawJson>()>> plain[] = {
      {"load_config", [config] { return raw(load_config_body(*config)); }},
      {"get_settings", [settings] { return raw(get_settings_body(*settings)); }},
      {"eq_load_settings", [] { return raw(eq_load_settings_body()); }},
      {"eq_load_advanced_settings", [] { return raw(eq_load_advanced_settings_body()); }},
      {"get_save_path", [] { return raw(get_save_path_body()); }},
  };
  for (const auto& [name, body] : plain) {
    if (auto s = registry.add(name, body); !s) return s;
  }
  return {};
}

// Fields are checked in the listed order and the first wrong one is reported: {"version": 3,
// "url": false} fails on 3. A missing key passes here and is left to update_info_from_command_arg,
// but a key present with null is refused, as null is not a string.
Result<UpdateInfo> ArgReader<UpdateInfo>::read(const nlohmann::json& value) {
  if (!value.is_object()) return Error{invalid_type_cause(value, "struct UpdateInfo")};
  for (const char* key : {"version", "notes", "url", "sha256", "pubDate"}) {
    auto it = value.find(key);
    if (it != value.end() && !it->is_string()) return Error{invalid_type_cause(*it, "a string")};
  }
  return update_info_from_command_arg(value);
}

Status register_update_commands(CommandRegistry& registry, std::shared_ptr<Updater> updater,
                                Emitter& events) {
  if (auto s = registry.add("check_for_update", [updater] { return updater->check(); }); !s) {
    return s;
  }
  if (auto s = registry.add("download_update",
                            [updater, &events](UpdateInfo info) {
                              return updater->download(std::move(info), events);
                            });
      !s) {
    return s;
  }
  return registry.add("install_update", [updater = std::move(updater)](const std::string& path) {
    return updater->install(path);
  });
}

Status register_commands(CommandRegistry& registry, const TranslateState& state) {
  if (auto s = register_session_time_commands(registry, state.session); !s) return s;
  if (auto s = register_settings_commands(registry, state.config, state.settings); !s) return s;
  // The player commands get the same HeldSettings as the settings commands, so a volume stored by
  // one is seen by the other.
  if (auto s = register_player_commands(registry, state.audio_player, state.settings); !s) return s;
  if (auto s = register_history_commands(registry, state); !s) return s;
  if (auto s = register_status_commands(registry, state); !s) return s;
  return register_account_commands(registry, std::make_shared<LibsecretBackend>(),
                                   AccountServer::production(), open_url);
}

}  // namespace quillon
