/*
 * Checks the process snapshot and the climb from a process to its ancestors. The snapshot is
 * tested on live processes, while the climb runs first on a fixed parent map, where odd shapes can
 * be set up, and then on a real shell with a child. in_process_tree takes an optional parent
 * lookup; without one it works on the running system.
 */
#include "core/audio/capture/process_table.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <thread>

namespace quillon {
namespace {

// The result points into `table`, so the table must outlive it; a temporary would leave it
// dangling. Null means the pid is absent.
const ProcessInfo* find(const ProcessTable& table, std::uint32_t pid) {
  const auto it = std::find_if(table.begin(), table.end(),
                               [pid](const ProcessInfo& p) { return p.pid == pid; });
  return it == table.end() ? nullptr : &*it;
}

TEST(ProcessTable, ReadsThisProcess) {
  const auto table = read_process_table();
  const ProcessInfo* self = find(table, static_cast<std::uint32_t>(::getpid()));
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(self->ppid, static_cast<std::uint32_t>(::getppid()));
  // At 18 characters the name exceeds the 15 that Linux keeps in a process's comm field, so a name
  // read only from there would come back cut.
  EXPECT_EQ(self->name, "capture_list_tests");
  ASSERT_FALSE(self->args.empty());
  EXPECT_NE(self->args[0].find("capture_list_tests"), std::string::npos);
  EXPECT_TRUE(std::is_sorted(table.begin(), table.end(),
                             [](const ProcessInfo& a, const ProcessInfo& b) { return a.pid < b.pid; }));
}

TEST(ProcessTree, HoldsTheRootItsChildrenAndGrandchildrenOnly) {
  // 1 ─ 10 ─ 11 ─ 12, 1 ─ 20 ─ 21; 30 is gone (no parent readable); 40 is its own parent.
  const std::map<std::uint32_t, std::uint32_t> parents = {
      {1, 0}, {10, 1}, {11, 10}, {12, 11}, {20, 1}, {21, 20}, {40, 40}};
  const ParentLookup parent_of = [&](std::uint32_t pid) -> std::optional<std::uint32_t> {
    const auto it = parents.find(pid);
    if (it == parents.end()) return std::nullopt;
    return it->second;
  };
  struct Case {
    std::uint32_t pid;
    std::uint32_t root;
    bool in_tree;
  };
  // 12 reaches 10 by way of 11, while 20 climbs to 1, then 0, and ends there with no parent. 40
  // must not loop forever on itself. 30 belongs to its own tree though its parent is unreadable,
  // so the pid is compared with the root before any lookup.
  for (const Case c : {Case{10, 10, true}, Case{11, 10, true}, Case{12, 10, true},
                       Case{20, 10, false}, Case{21, 10, false}, Case{1, 10, false},
                       Case{12, 12, true}, Case{11, 12, false}, Case{30, 10, false},
                       Case{40, 10, false}, Case{30, 30, true}}) {
    EXPECT_EQ(in_process_tree(c.pid, c.root, parent_of), c.in_tree) << c.pid << " under " << c.root;
  }
}

TEST(ProcessTree, LiveChildOfASpawnedShell) {
  // sh → sleep: the sleep is found in the snapshot and belongs to the shell's tree.
  const pid_t shell = ::fork();
  ASSERT_GE(shell, 0);
  // The child runs "sleep" in the background and waits, which keeps the shell alive as its parent;
  // given a lone command, a shell may replace itself with it.
  if (shell == 0) {
    ::execl("/bin/sh", "sh", "-c", "sleep 30 & wait", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const auto shell_pid = static_cast<std::uint32_t>(shell);
  std::optional<ProcessInfo> sleeper;
  // The shell needs time to start its child, so this polls for up to 200 × 20 ms, about 4 s.
  for (int i = 0; i < 200 && !sleeper; ++i) {
    for (const ProcessInfo& p : read_process_table()) {
      // The name matters as well as the parent: between fork and exec the new child still goes by
      // the shell's name.
      if (p.ppid == shell_pid && p.name == "sleep") sleeper = p;
    }
    if (!sleeper) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(sleeper.has_value());
  EXPECT_TRUE(in_process_tree(sleeper->pid, shell_pid));
  // The test process is the grandparent, so this climb takes two steps; the next check shows that
  // an ancestor is not part of its descendant's tree.
  EXPECT_TRUE(in_process_tree(sleeper->pid, static_cast<std::uint32_t>(::getpid())));
  EXPECT_FALSE(in_process_tree(static_cast<std::uint32_t>(::getpid()), shell_pid));
  EXPECT_EQ(read_parent_pid(sleeper->pid), shell_pid);
  ::kill(static_cast<pid_t>(sleeper->pid), SIGKILL);
  ::kill(shell, SIGKILL);
  ::waitpid(shell, nullptr, 0);
}

}  // namespace
}  // namespace quillon
