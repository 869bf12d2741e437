// A snapshot of the Linux process table from /proc, and membership in one process's tree.
//
// Each entry holds what the application lists and the capture need: the id, the parent's id, the
// executable's file name and the command-line arguments. Kernel threads are not programs and are
// left out. Reads are racy by nature (a process may end while it is read); such a process is
// skipped or keeps what could be read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillon {

struct ProcessInfo {
  std::uint32_t pid = 0;
  std::uint32_t ppid = 0;
  // File name of the executable (for example "pacat"); the short command name when the
  // executable can't be read. Text with invalid UTF-8 replaced by U+FFFD.
  std::string name;
  // Command-line arguments, argv[0] first, each with invalid UTF-8 replaced by U+FFFD; empty
  // when the command line can't be read.
  std::vector<std::string> args;
};

using ProcessTable = std::vector<ProcessInfo>;

// One fresh snapshot, in ascending pid order. `proc_root` is the procfs mount.
[[nodiscard]] ProcessTable read_process_table(const std::filesystem::path& proc_root = "/proc");

// The parent's pid of a running process (0 for a process without one), or nothing when the
// process is gone or unreadable. Reads one small file.
[[nodiscard]] std::optional<std::uint32_t> read_parent_pid(
    std::uint32_t pid, const std::filesystem::path& proc_root = "/proc");

using ParentLookup = std::function<std::optional<std::uint32_t>(std::uint32_t)>;

// True when `pid` is `root` or one of its descendants (child, grandchild, ...), found by walking
// up from `pid` through `parent_of`. Walking up costs a few reads where listing the whole tree
// would read every process.
[[nodiscard]] bool in_process_tree(std::uint32_t pid, std::uint32_t root,
                                   const ParentLookup& parent_of);
[[nodiscard]] bool in_process_tree(std::uint32_t pid, std::uint32_t root);

}  // namespace quillon
