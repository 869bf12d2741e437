/*
 * Builds both application lists by filtering a process table through fixed name tables, then
 * sorting on a lower-cased key kept beside each entry. The capturable path keeps only candidate
 * pids, then app_audio_session_for drops hidden names and fills in role, shown name and icon. The
 * running path needs no candidates, but collapses processes of the same name and uses its own,
 * broader table of hidden name parts. The live functions at the end only gather the inputs and
 * pass them on. Name tests run on lower-cased text, so table entries must be lower case to match.
 */
#include "core/audio/capture/app_lists.hpp"

#include "core/audio/capture/sink_inputs.hpp"
#include "core/audio/capture/x11_window_list.hpp"
#include "core/util/unicode.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>

namespace quillon {
namespace {

using namespace std::string_view_literals;

// System, background and service processes that are never offered for capture.
constexpr std::array kHiddenNames = {
    "applicationframehost.exe"sv, "audiodg.exe"sv, "boxsync.exe"sv, "conhost.exe"sv,
    "crossdevice.exe"sv, "csrss.exe"sv, "ctfmon.exe"sv, "desktopwindowmanager.exe"sv,
    "dllhost.exe"sv, "dropbox.exe"sv, "dwm.exe"sv, "explorer.exe"sv, "fontdrvhost.exe"sv,
    "googledrivesync.exe"sv, "idle"sv, "inputpersonalization.exe"sv, "lockapp.exe"sv,
    "logonui.exe"sv, "lsass.exe"sv, "magnify.exe"sv, "memorycompression.exe"sv,
    "microsoftedgeupdate.exe"sv, "msedgeupdate.exe"sv, "msedgewebview2.exe"sv, "msseces.exe"sv,
    "narrator.exe"sv, "niserv.exe"sv, "nissrv.exe"sv, "onedrive.exe"sv, "onedrivesync.exe"sv,
    "osk.exe"sv, "phoneexperiencehost.exe"sv, "registry"sv, "rundll32.exe"sv,
    "runtimebroker.exe"sv, "searchfilterhost.exe"sv, "searchhost.exe"sv, "searchindexer.exe"sv,
    "searchprotocolhost.exe"sv, "securityhealthservice.exe"sv, "securityhealthsystray.exe"sv,
    "services.exe"sv, "setting_sync_host.exe"sv, "settingsyncexe"sv,
    "shellexperiencehost.exe"sv, "sihost.exe"sv, "smss.exe"sv, "spoolsv.exe"sv,
    "startmenuexperiencehost.exe"sv, "svchost.exe"sv, "system"sv, "system idle process"sv,
    "systemsettings.exe"sv, "tabtip.exe"sv, "taskhostw.exe"sv, "taskmgr.exe"sv,
    "textinputhost.exe"sv, "usercore.logonstub.exe"sv, "w32time.exe"sv, "wininit.exe"sv,
    "winlogon.exe"sv, "wmiprvse.exe"sv, "wudfhost.exe"sv, "yourphone.exe"sv,
};
// The array's size is deduced from its entries, so adding or dropping a name stops the build until
// this count is changed as well.
static_assert(kHiddenNames.size() == 64);

// Compared with the start of the name, so variants that the exact list misses are hidden too:
// "msedgewebview_x.exe" fails is_named but begins with "msedgewebview".
constexpr std::array kHiddenPrefixes = {
    "serviceworker"sv, "backgroundtaskhost"sv, "runtimebroker"sv, "applicationframehost"sv,
    "textinputhost"sv, "msedgewebview"sv, "microsoftedgeupdate"sv, "msedgeupdate"sv,
};

// Looked for anywhere in the name. The "quillon" entry also leaves out processes of this
// application whose pid differs from the caller's own.
constexpr std::array kHiddenFragments = {
    "servicehost"sv, "msmpeng"sv, "nissrv"sv, "searchprotocolhost"sv,
    "searchfilterhost"sv, "shellexperiencehost"sv, "quillon"sv,
};

// Browsers whose child processes are told apart by a type flag on the command line. The whole name
// must match, with or without ".exe".
constexpr std::array kChromiumFamily = {"chrome.exe"sv, "msedge.exe"sv, "brave.exe"sv,
                                        "opera.exe"sv, "vivaldi.exe"sv};

// `keywords` only refers to an array that lives as long as the row it was brace-initialized in.
// Assigning a temporary row later would leave it dangling.
struct IconRow {
  std::initializer_list<std::string_view> keywords;
  std::string_view icon;
};

// Row order is priority, because app_icon_for stops at the first row with a match. Keywords are
// plain substrings, so a short one also matches inside longer names.
const std::array<IconRow, 11> kIconRows = {{
    {{"chrome", "msedge", "brave", "firefox", "opera", "vivaldi"}, "\U0001F310"},
    {{"discord"}, "\U0001F4AC"},
    {{"spotify"}, "\U0001F3B5"},
    {{"zoom", "skype", "teams"}, "\U0001F4DE"},
    {{"vlc", "mpc"}, "\u25B6\uFE0F"},
    {{"obs"}, "\U0001F3A5"},
    {{"slack", "telegram", "whatsapp", "messenger", "zalo"}, "\U0001F4AC"},
    {{"youtube"}, "\U0001F4FA"},
    {{"steam", "game"}, "\U0001F3AE"},
    {{"word", "excel", "powerpoint", "notepad"}, "\U0001F4DD"},
    {{"code", "vscode", "studio"}, "\U0001F4BB"},
}};
constexpr std::string_view kDefaultIcon = "\U0001F4F1";

// Hidden name parts of the running list. Entries 13 and 14 match this project's development
// toolchain (the clang tools and language server, and the build-system generator).
constexpr std::array kRunningHiddenParts = {
    "system"sv,  "registry"sv, "smss"sv,     "csrss"sv,  "wininit"sv, "services"sv,
    "lsass"sv,   "svchost"sv,  "dwm"sv,      "explorer"sv, "cursor"sv, "code"sv,
    "clan"sv,    "cmake"sv,    "cmd"sv,      "powershell"sv, "conhost"sv,
};
// Parts match anywhere in a name, so each addition hides every program containing it: "code" also
// hides "vscode".
static_assert(kRunningHiddenParts.size() == 17);

// Tested by running_apps_from itself; is_excluded_process doesn't know this name and returns false
// for it.
constexpr std::string_view kOwnName = "quillon";

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Whether the lower-case executable name is `listed`, a name written with ".exe"; the ending is
// optional on the process side, as Linux executables have none.
bool is_named(std::string_view lower, std::string_view listed) {
  // "chrome" against "chrome.exe": not equal, so the last four characters of the listed name are
  // cut and the rest matches. A name listed without the ending, such as "idle", matches only
  // exactly; "idle.exe" is not hidden by it.
  if (lower == listed) return true;
  return listed.ends_with(".exe") && !lower.ends_with(".exe") &&
         lower == listed.substr(0, listed.size() - 4);
}

template <std::size_t N>
bool is_named_any(std::string_view lower, const std::array<std::string_view, N>& listed) {
  return std::any_of(listed.begin(), listed.end(),
                     [&](std::string_view l) { return is_named(lower, l); });
}

// `lower` must be the lower-cased `name`: the ending is tested on one and cut from the other, so
// "Foo.EXE" gives "Foo" with its case kept.
std::string without_exe(const std::string& name, std::string_view lower) {
  return lower.ends_with(".exe") ? name.substr(0, name.size() - 4) : name;
}

}  // namespace

std::string detect_process_role(std::string_view lower_name, const std::vector<std::string>& args) {
  std::string joined;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) joined += ' ';
    joined += args[i];
  }
  // The flags are searched in the whole joined line, so their position among the arguments doesn't
  // matter, nor does their case.
  const std::string cmdline = unicode::to_lower(joined);
  if (is_named_any(lower_name, kChromiumFamily)) {
    // The tests run in a fixed order, so if several type flags appear, the earliest test decides.
    if (contains(cmdline, "--type=renderer") || contains(cmdline, "type=renderer")) return "Renderer";
    if (contains(cmdline, "--type=gpu-process") || contains(cmdline, "type=gpu")) return "GPU";
    if (contains(cmdline, "--type=utility") || contains(cmdline, "type=utility")) return "Utility";
    if (contains(cmdline, "--type=audio") || contains(cmdline, "type=audio")) return "Audio";
    // The main browser process carries no type flag, so whatever matched none of the tests above
    // counts as the browser.
    return "Browser";
  }
  if (is_named(lower_name, "firefox.exe")) {
    // Firefox starts its child processes with -contentproc; the main process lacks it.
    return contains(cmdline, "-contentproc") ? "Content" : "Browser";
  }
  return {};
}

std::string app_icon_for(std::string_view name) {
  const std::string lower = unicode::to_lower(name);
  // The outer loop runs over rows, so an earlier row wins wherever its keyword stands: "Game
  // Discord" gets the discord icon, not the game one.
  for (const IconRow& row : kIconRows) {
    for (std::string_view keyword : row.keywords) {
      if (contains(lower, keyword)) return std::string(row.icon);
    }
  }
  return std::string(kDefaultIcon);
}

std::optional<AppAudioSession> app_audio_session_for(const ProcessInfo& process) {
  const std::string& name = process.name;
  if (name.empty()) return std::nullopt;
  const std::string lower = unicode::to_lower(name);
  // Three tests from narrow to broad: whole name, start of name, any part. "QuillonHelper" passes
  // the first two and is caught by the "quillon" fragment.
  const bool hidden =
      is_named_any(lower, kHiddenNames) ||
      std::any_of(kHiddenPrefixes.begin(), kHiddenPrefixes.end(),
                  [&](std::string_view p) { return lower.starts_with(p); }) ||
      std::any_of(kHiddenFragments.begin(), kHiddenFragments.end(),
                  [&](std::string_view f) { return contains(lower, f); });
  if (hidden) return std::nullopt;
  AppAudioSession session;
  session.pid = process.pid;
  // The argument list can be empty, and front() on an empty vector is undefined.
  session.path = process.args.empty() ? std::string() : process.args.front();
  session.role = detect_process_role(lower, process.args);
  session.name = without_exe(name, lower);
  // The name must be set before the icon, which is chosen from the shortened form. The role above
  // uses the full lower-case name instead.
  session.icon = app_icon_for(session.name);
  return session;
}

std::vector<AppAudioSession> app_audio_sessions_from(
    const ProcessTable& table, const std::unordered_set<std::uint32_t>& candidates,
    std::uint32_t own_pid) {
  // Holds the lower-cased name so that sorting doesn't convert it again at each comparison.
  struct Keyed {
    std::string key;
    AppAudioSession session;
  };
  std::vector<Keyed> entries;
  for (const ProcessInfo& process : table) {
    if (process.pid == own_pid || !candidates.contains(process.pid)) continue;
    if (auto session = app_audio_session_for(process)) {
      // Braced initializers are evaluated left to right, so the key is read from the name before
      // the session is moved away. Swapping the two members would break this.
      entries.push_back({unicode::to_lower(session->name), std::move(*session)});
    }
  }
  // Several processes of one program can be listed, so the pid settles ties: "Chrome" with pid 40
  // and "chrome" with pid 12 come out as 12, 40.
  std::stable_sort(entries.begin(), entries.end(), [](const Keyed& a, const Keyed& b) {
    if (a.key != b.key) return a.key < b.key;
    return a.session.pid < b.session.pid;
  });
  std::vector<AppAudioSession> result;
  result.reserve(entries.size());
  for (Keyed& e : entries) result.push_back(std::move(e.session));
  return result;
}

bool is_excluded_process(std::string_view name) {
  const std::string lower = unicode::to_lower(name);
  return std::any_of(kRunningHiddenParts.begin(), kRunningHiddenParts.end(),
                     [&](std::string_view part) { return contains(lower, part); });
}

std::vector<RunningApp> running_apps_from(const ProcessTable& table) {
  struct Keyed {
    std::string key;
    RunningApp app;
  };
  std::vector<Keyed> entries;
  std::unordered_set<std::string> seen;
  for (const ProcessInfo& process : table) {
    const std::string& name = process.name;
    // Only names that were kept enter `seen`, and the first process in table order supplies the
    // pid. The comparison is exact, so "Foo" and "foo" give two entries.
    if (name.empty() || seen.contains(name)) continue;
    // The length is in bytes and includes any ".exe": "vlc" is left out, "vlc.exe" is not.
    if (name.size() < 4 || is_excluded_process(name)) continue;
    const std::string lower = unicode::to_lower(name);
    if (contains(lower, kOwnName)) continue;
    std::string shown = without_exe(name, lower);
    seen.insert(name);
    // The key is made first, while `shown` still holds its text; the move follows in the second
    // initializer.
    entries.push_back({unicode::to_lower(shown), RunningApp{process.pid, std::move(shown)}});
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
  std::vector<RunningApp> result;
  result.reserve(entries.size());
  for (Keyed& e : entries) result.push_back(std::move(e.app));
  return result;
}

std::vector<RunningApp> running_apps() { return running_apps_from(read_process_table()); }

std::vector<AppAudioSession> app_audio_sessions() {
  std::unordered_set<std::uint32_t> candidates = visible_window_pids();
  // A pid that both shows a window and plays sound stays a single candidate, since merge leaves
  // duplicates behind.
  candidates.merge(pulse::playing_process_pids());
  // Read after the candidates were collected; a process that has ended by then is not in the table
  // and so simply gives no entry.
  const ProcessTable table = read_process_table();
  return app_audio_sessions_from(table, candidates, static_cast<std::uint32_t>(::getpid()));
}

// Keys come out in the order they are assigned here, so reordering these lines changes the JSON.
nlohmann::ordered_json to_json(const AppAudioSession& session) {
  nlohmann::ordered_json j;
  j["pid"] = session.pid;
  j["name"] = session.name;
  j["icon"] = session.icon;
  j["path"] = session.path;
  j["role"] = session.role;
  return j;
}

nlohmann::ordered_json to_json(const RunningApp& app) {
  nlohmann::ordered_json j;
  j["pid"] = app.pid;
  j["name"] = app.name;
  return j;
}

}  // namespace quillon
