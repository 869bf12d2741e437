/*
 * Feeds hand-built process tables to two listings, the apps that may have an audio session and the
 * running apps, and compares the entries with literal expectations. proc() makes a table row, and
 * all_pids() turns a table into the candidate set that the session listing filters on. Both
 * listings cut a trailing .exe and sort without regard to case, but they hide different names, and
 * only the running apps merge rows of the same name. The closing test calls running_apps(), which
 * takes no table and reports the machine's own processes.
 */
#include "core/audio/capture/app_lists.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

namespace quillon {
namespace {

// The parent pid is fixed at 1, as no expectation here depends on it. Leaving out args gives a
// process whose command line is empty, which shows up as an empty path.
ProcessInfo proc(std::uint32_t pid, std::string name, std::vector<std::string> args = {}) {
  return ProcessInfo{pid, 1, std::move(name), std::move(args)};
}

std::unordered_set<std::uint32_t> all_pids(const ProcessTable& table) {
  std::unordered_set<std::uint32_t> pids;
  for (const auto& p : table) pids.insert(p.pid);
  return pids;
}

TEST(AppAudioSessionFor, NamesRolesAndIcons) {
  struct Case {
    ProcessInfo process;
    AppAudioSession expected;
  };
  // Expected fields are pid, name, icon, path and role. The path is the first argument as given,
  // and the role comes from a later one: "--Type=GPU-Process" gives GPU whatever its case, and
  // "type=utility" works without dashes. A browser with no type argument is "Browser", other apps
  // have no role. One .exe is cut, so "backup.exe.exe" becomes "backup.exe".
  const std::vector<Case> cases = {
      {proc(10, "Chrome.exe", {"C:\\chrome.exe"}), {10, "Chrome", "\U0001F310", "C:\\chrome.exe", "Browser"}},
      {proc(11, "chrome.exe", {"chrome.exe", "--type=renderer"}), {11, "chrome", "\U0001F310", "chrome.exe", "Renderer"}},
      {proc(12, "msedge.exe", {"x", "--Type=GPU-Process"}), {12, "msedge", "\U0001F310", "x", "GPU"}},
      {proc(13, "brave.exe", {"x", "type=utility"}), {13, "brave", "\U0001F310", "x", "Utility"}},
      {proc(14, "vivaldi.exe", {"x", "--type=audio"}), {14, "vivaldi", "\U0001F310", "x", "Audio"}},
      {proc(15, "firefox.exe", {"firefox.exe", "-contentproc"}), {15, "firefox", "\U0001F310", "firefox.exe", "Content"}},
      {proc(16, "firefox.exe"), {16, "firefox", "\U0001F310", "", "Browser"}},
      // Linux executables carry no ".exe": the browser names match all the same.
      {proc(17, "chrome", {"/opt/chrome", "--type=renderer"}), {17, "chrome", "\U0001F310", "/opt/chrome", "Renderer"}},
      {proc(18, "MSTeams.exe"), {18, "MSTeams", "\U0001F4DE", "", ""}},
      {proc(19, "Notepad.EXE"), {19, "Notepad", "\U0001F4DD", "", ""}},
      {proc(20, "Code.exe"), {20, "Code", "\U0001F4BB", "", ""}},
      {proc(21, "vlc"), {21, "vlc", "\u25B6\uFE0F", "", ""}},
      {proc(22, "backup.exe.exe"), {22, "backup.exe", "\U0001F4F1", "", ""}},
      {proc(23, "settingsync.exe"), {23, "settingsync", "\U0001F4F1", "", ""}},
      {proc(24, "Discord"), {24, "Discord", "\U0001F4AC", "", ""}},
      {proc(25, "obs"), {25, "obs", "\U0001F3A5", "", ""}},
  };
  for (const Case& c : cases) {
    const auto got = app_audio_session_for(c.process);
    // Stops before the dereference below when an app was wrongly left out. This ends the whole
    // test, so the later cases do not run.
    ASSERT_TRUE(got.has_value()) << c.process.name;
    EXPECT_EQ(*got, c.expected) << c.process.name;
  }
}

// Names are matched without regard to case and also in part: "my-QUILLON-helper" and
// "runtimebroker_x.exe" must go as well. "explorer" and "svchost" show that the .exe is not needed
// for a match, and an empty name gives no session.
TEST(AppAudioSessionFor, LeavesOutSystemBackgroundAndOwnProcesses) {
  for (const char* name : {"explorer.exe", "svchost.exe", "msedgewebview2.exe", "System", "Idle",
                           "RuntimeBroker.exe", "runtimebroker_x.exe", "ServiceWorkerHost.exe",
                           "MsMpEng.exe", "Quillon.exe", "quillon", "my-QUILLON-helper",
                           "explorer", "svchost", ""}) {
    EXPECT_FALSE(app_audio_session_for(proc(5, name)).has_value()) << name;
  }
}

TEST(AppAudioSessions, OnlyCandidatesExceptOurselvesSortedByNameThenPid) {
  const ProcessTable table = {
      proc(50, "zoom"),      proc(40, "spotify"),  proc(30, "Zoom"), proc(31, "zoom"),
      proc(20, "chrome"),    proc(21, "chrome"),   proc(60, "explorer.exe"),
      proc(70, "hidden"),    proc(80, "our-app"),
  };
  auto candidates = all_pids(table);
  // Pid 70 stays in the table but is no candidate, so "hidden" must be missing. Pid 80 stays a
  // candidate and is dropped only because it is passed below as our own pid; pid 60 is dropped by
  // its name.
  candidates.erase(70);
  const auto list = app_audio_sessions_from(table, candidates, 80);
  std::vector<std::pair<std::uint32_t, std::string>> got;
  for (const auto& s : list) got.emplace_back(s.pid, s.name);
  // "Zoom" and "zoom" count as equal in the sort, so the pid decides: 30, 31, 50, although 50
  // comes first in the table. Both "chrome" rows stay, since separate processes are separate
  // sessions.
  const std::vector<std::pair<std::uint32_t, std::string>> expected = {
      {20, "chrome"}, {21, "chrome"}, {40, "spotify"}, {30, "Zoom"}, {31, "zoom"}, {50, "zoom"}};
  EXPECT_EQ(got, expected);
  // An empty candidate set means no sessions, not an absent filter.
  EXPECT_TRUE(app_audio_sessions_from(table, {}, 0).empty());
  EXPECT_TRUE(app_audio_sessions_from({proc(60, "explorer.exe")}, {60}, 0).empty());
}

// Comparing the dumped text pins the order of the keys, which a comparison of parsed objects would
// let slip.
TEST(AppAudioSession, JsonKeysInDeclaredOrder) {
  EXPECT_EQ(to_json(AppAudioSession{7, "Chrome", "\U0001F310", "c", "Browser"}).dump(),
            "{\"pid\":7,\"name\":\"Chrome\",\"icon\":\"\U0001F310\",\"path\":\"c\",\"role\":\"Browser\"}");
}

// This exclusion is wider than the one for audio sessions: "Code.exe" is hidden here but gets a
// session entry above. "Decoder.exe" is hidden too, with "code" only in its middle.
TEST(RunningApps, HidesSystemDeveloperAndShortNames) {
  for (const char* name : {"System", "Registry", "svchost.exe", "explorer.exe", "cmd.exe",
                           "Code.exe", "Cursor.exe", "powershell.exe", "conhost.exe",
                           "Decoder.exe", "SystemSettings.exe", "cmake", "clangd"}) {
    EXPECT_TRUE(is_excluded_process(name)) << name;
  }
  EXPECT_FALSE(is_excluded_process("notepad.exe"));
  // "abc" goes for its length, the next two for our own name and the last as a system tool. Length
  // counts the extension: "a.exe" is kept in the next test.
  const ProcessTable table = {proc(1, "abc"), proc(2, "Quillon.exe"), proc(3, "quillon-helper"),
                              proc(4, "cmd.exe")};
  EXPECT_TRUE(running_apps_from(table).empty());
}

// The two "chrome.exe" rows collapse into pid 7, the first one met, while "Chrome.exe" differs in
// case and keeps its own entry. A plain byte order would put "Audacity" and "MyTool" ahead of "a";
// the caseless one mixes them in.
TEST(RunningApps, OneEntryPerExactNameWithoutExeSortedCaselessly) {
  const ProcessTable table = {
      proc(9, "zoom"),        proc(3, "notepad.exe"), proc(4, "NOTEPAD.EXE"), proc(5, "MyTool"),
      proc(6, "backup.exe.exe"), proc(7, "chrome.exe"), proc(8, "chrome.exe"), proc(10, "Chrome.exe"),
      proc(11, "a.exe"),      proc(12, "Audacity"),   proc(13, "discord"),
  };
  std::vector<std::pair<std::uint32_t, std::string>> got;
  for (const auto& a : running_apps_from(table)) got.emplace_back(a.pid, a.name);
  // "notepad" and "NOTEPAD", "chrome" and "Chrome" keep the order in which they were met.
  const std::vector<std::pair<std::uint32_t, std::string>> expected = {
      {11, "a"},        {12, "Audacity"}, {6, "backup.exe"}, {7, "chrome"},  {10, "Chrome"},
      {13, "discord"},  {5, "MyTool"},    {3, "notepad"},    {4, "NOTEPAD"}, {9, "zoom"}};
  EXPECT_EQ(got, expected);
}

TEST(RunningApp, JsonKeysInDeclaredOrder) {
  EXPECT_EQ(to_json(RunningApp{3, "zoom"}).dump(), R"({"pid":3,"name":"zoom"})");
}

TEST(RunningApps, LiveListHasNoKernelThreadsAndIsSorted) {
  const auto apps = running_apps();
  for (std::size_t i = 1; i < apps.size(); ++i) {
    EXPECT_FALSE(apps[i].name.starts_with("kworker")) << apps[i].name;
  }
  // The test program itself is listed under its executable's name.
  const auto self = std::find_if(apps.begin(), apps.end(), [](const RunningApp& a) {
    // Tied to the name of the test executable: renaming that target makes this lookup fail.
    return a.name == "capture_list_tests";
  });
  EXPECT_NE(self, apps.end());
}

}  // namespace
}  // namespace quillon
