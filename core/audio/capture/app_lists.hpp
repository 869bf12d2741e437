// The two application lists offered to the page: the capturable applications (processes that
// show a window or play sound) and the running programs. Both are built from one process-table
// snapshot per call; the rules here are pure functions over that snapshot so they can be tested
// with a made-up table.
#pragma once

#include "core/audio/capture/process_table.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace quillon {

// One capturable application. JSON: {"pid", "name", "icon", "path", "role"} in this order.
struct AppAudioSession {
  std::uint32_t pid = 0;
  std::string name;  // executable name without a final ".exe" (any case), case as reported
  std::string icon;  // one emoji chosen from the name
  std::string path;  // first command-line argument, or empty
  std::string role;  // "Browser", "Renderer", "GPU", "Utility", "Audio", "Content" or empty

  friend bool operator==(const AppAudioSession&, const AppAudioSession&) = default;
};

// One running program. JSON: {"pid", "name"} in this order.
struct RunningApp {
  std::uint32_t pid = 0;
  std::string name;

  friend bool operator==(const RunningApp&, const RunningApp&) = default;
};

// The role of a browser process from its lower-case executable name and its arguments; empty for
// other programs. A name matches with or without its ".exe" ending ("chrome" as "chrome.exe").
[[nodiscard]] std::string detect_process_role(std::string_view lower_name,
                                              const std::vector<std::string>& args);

// The icon for a name (first keyword row that the lower-cased name contains).
[[nodiscard]] std::string app_icon_for(std::string_view name);

// The entry for one process, or nothing when the process is left out (empty name, a system or
// background process, this application).
[[nodiscard]] std::optional<AppAudioSession> app_audio_session_for(const ProcessInfo& process);

// The capturable list: an entry per process of `table` whose pid is in `candidates` (owners of a
// visible window or of a playing stream), except `own_pid`; sorted by lower-case name, then pid.
[[nodiscard]] std::vector<AppAudioSession> app_audio_sessions_from(
    const ProcessTable& table, const std::unordered_set<std::uint32_t>& candidates,
    std::uint32_t own_pid);

// True when the lower-cased name contains one of the hidden name parts of the running list.
[[nodiscard]] bool is_excluded_process(std::string_view name);

// The running list from a snapshot: one entry per exact name, hidden and short names left out,
// ".exe" dropped, sorted stably by lower-case name.
[[nodiscard]] std::vector<RunningApp> running_apps_from(const ProcessTable& table);

// Live lists. running_apps reads /proc. app_audio_sessions takes as candidates the owners of
// visible top-level X11 windows and of PulseAudio playback streams (each skipped when it can't be
// reached); neither fails.
[[nodiscard]] std::vector<RunningApp> running_apps();
[[nodiscard]] std::vector<AppAudioSession> app_audio_sessions();

[[nodiscard]] nlohmann::ordered_json to_json(const AppAudioSession& session);
[[nodiscard]] nlohmann::ordered_json to_json(const RunningApp& app);

}  // namespace quillon
