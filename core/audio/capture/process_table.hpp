// A snapshot of the Linux process table from /proc, and the process tree of one process.
//
// Each entry holds what the application lists and the capture need: the id, the parent's id, the
// executable's file name and the command-line arguments. Kernel threads are not programs and are
// left out. Reads are racy by nature (a process may end while it is read); such a process is
// skipped or keeps what could be read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_set>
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

// `root` and all its descendants in `table` (children, their children, ...). Contains `root`
// even when the table does not.
[[nodiscard]] std::unordered_set<std::uint32_t> process_tree(const ProcessTable& table,
                                                             std::uint32_t root);

}  // namespace quillon
