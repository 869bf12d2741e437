#include "core/audio/capture/process_table.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace quillon {
namespace {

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
  EXPECT_EQ(self->name, "capture_list_tests");
  ASSERT_FALSE(self->args.empty());
  EXPECT_NE(self->args[0].find("capture_list_tests"), std::string::npos);
  EXPECT_TRUE(std::is_sorted(table.begin(), table.end(),
                             [](const ProcessInfo& a, const ProcessInfo& b) { return a.pid < b.pid; }));
}

TEST(ProcessTable, TreeHoldsChildrenAndGrandchildrenOnly) {
  const ProcessTable table = {
      {1, 0, "init", {}}, {10, 1, "shell", {}},  {11, 10, "player", {}}, {12, 11, "helper", {}},
      {20, 1, "other", {}}, {21, 20, "other-child", {}},
  };
  EXPECT_EQ(process_tree(table, 10), (std::unordered_set<std::uint32_t>{10, 11, 12}));
  EXPECT_EQ(process_tree(table, 12), (std::unordered_set<std::uint32_t>{12}));
  EXPECT_EQ(process_tree(table, 99), (std::unordered_set<std::uint32_t>{99}));
}

TEST(ProcessTable, LiveTreeOfASpawnedShell) {
  // sh → sleep: the sleep is a child of the shell and appears in the shell's tree.
  const pid_t shell = ::fork();
  ASSERT_GE(shell, 0);
  if (shell == 0) {
    ::execl("/bin/sh", "sh", "-c", "sleep 5 & wait", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::unordered_set<std::uint32_t> tree;
  for (int i = 0; i < 100 && tree.size() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    tree = process_tree(read_process_table(), static_cast<std::uint32_t>(shell));
  }
  const auto table = read_process_table();
  bool has_sleep = false;
  for (const std::uint32_t pid : tree) {
    const ProcessInfo* p = find(table, pid);
    if (p != nullptr && p->name == "sleep") has_sleep = true;
  }
  EXPECT_TRUE(has_sleep);
  for (const std::uint32_t pid : tree) ::kill(static_cast<pid_t>(pid), SIGKILL);
  ::waitpid(shell, nullptr, 0);
}

}  // namespace
}  // namespace quillon
