/*
 * Builds the process list from numbered directories under a procfs mount, reading stat, exe and
 * cmdline in turn for each. The stat file decides whether a process is listed at all; the other
 * two only add details and have fallbacks. The ancestry check uses the same stat reader and parser
 * but climbs one parent at a time, through a lookup that the caller can replace. Nothing is kept
 * between calls, so each answer reflects the moment of its own reads.
 */
#include "core/audio/capture/process_table.hpp"

#include "core/util/unicode.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <charconv>
#include <sstream>
#include <system_error>

namespace quillon {
namespace {

namespace fs = std::filesystem;

// Set in the flags of a kernel thread (include/linux/sched.h).
constexpr unsigned long kKernelThreadFlag = 0x00200000UL;

std::string valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const unicode::Scalar s : unicode::Scalars(text)) unicode::append_utf8(out, s.value);
  return out;
}

// POSIX reads: a process that ends mid-read makes read() fail (ESRCH), which must not throw.
bool read_file(const fs::path& path, std::string& out) {
  // O_CLOEXEC keeps the descriptor out of a program that another thread may start during the read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out.clear();
  char block[4096];
  bool ok = true;
  // Procfs files report a size of 0, so the length is unknown until read() returns 0. After an
  // error, out may hold a partial text, and only the return value tells.
  for (;;) {
    const ssize_t n = ::read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    out.append(block, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return ok;
}

template <class T>
bool parse_number(std::string_view text, T& value) {
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // The whole text must be the number: "12a" stops before end, while an empty or too large value
  // sets ec.
  return ec == std::errc() && ptr == end;
}

struct StatFields {
  std::uint32_t ppid = 0;
  unsigned long flags = 0;
  std::string comm;
};

// /proc/<pid>/stat: "pid (comm) state ppid pgrp session tty tpgid flags ..."; comm may hold
// spaces and parentheses, so it ends at the last ')'.
bool parse_stat(std::string_view stat, StatFields& out) {
  // For "7 (a) b) S 1 ..." the first '(' and the last ')' give the comm "a) b", and the fields are
  // counted from there.
  const auto open = stat.find('(');
  const auto close = stat.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return false;
  out.comm = std::string(stat.substr(open + 1, close - open - 1));
  std::istringstream rest{std::string(stat.substr(close + 1))};
  std::string state;
  std::string ppid;
  std::string skip;
  std::string flags;
  // The skipped fields stay text because tpgid can be -1. A line that ends early leaves flags
  // empty, so its parse fails and the whole stat is refused.
  rest >> state >> ppid >> skip >> skip >> skip >> skip >> flags;
  return parse_number(ppid, out.ppid) && parse_number(flags, out.flags);
}

std::string executable_name(const fs::path& dir, const std::string& comm) {
  std::error_code ec;
  const fs::path exe = fs::read_symlink(dir / "exe", ec);
  // Reading the link needs permission on the process, so this is the usual path for other users'
  // processes. The kernel cuts comm to 15 characters.
  if (ec) return comm;
  std::string name = exe.filename().string();
  // A replaced or removed executable reads as "/path/name (deleted)".
  constexpr std::string_view kDeleted = " (deleted)";
  // "pacat (deleted)" loses 10 characters and becomes "pacat". The strict comparison keeps a name
  // that consists of the suffix alone.
  if (name.size() > kDeleted.size() && name.ends_with(kDeleted)) {
    name.resize(name.size() - kDeleted.size());
  }
  return name.empty() ? comm : name;
}

std::vector<std::string> split_cmdline(const std::string& raw) {
  std::vector<std::string> args;
  std::size_t start = 0;
  // Empty arguments are kept and the final NUL adds none: "a\0\0b\0" gives "a", "" and "b".
  while (start < raw.size()) {
    auto end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    args.push_back(valid_utf8(std::string_view(raw).substr(start, end - start)));
    start = end + 1;
  }
  return args;
}

}  // namespace

ProcessTable read_process_table(const fs::path& proc_root) {
  ProcessTable table;
  std::error_code ec;
  // An error while opening or advancing ends the loop without throwing, and the entries gathered
  // so far are returned.
  for (fs::directory_iterator it(proc_root, ec), end; !ec && it != end; it.increment(ec)) {
    std::uint32_t pid = 0;
    // Entries such as "self" or "meminfo" are not numbers and drop out here.
    if (!parse_number(it->path().filename().string(), pid) || pid == 0) continue;
    const fs::path dir = it->path();
    std::string stat;
    StatFields fields;
    if (!read_file(dir / "stat", stat) || !parse_stat(stat, fields)) continue;
    if ((fields.flags & kKernelThreadFlag) != 0) continue;
    ProcessInfo info;
    info.pid = pid;
    info.ppid = fields.ppid;
    info.name = valid_utf8(executable_name(dir, fields.comm));
    std::string cmdline;
    if (read_file(dir / "cmdline", cmdline)) info.args = split_cmdline(cmdline);
    table.push_back(std::move(info));
  }
  std::sort(table.begin(), table.end(),
            [](const ProcessInfo& a, const ProcessInfo& b) { return a.pid < b.pid; });
  return table;
}

std::optional<std::uint32_t> read_parent_pid(std::uint32_t pid, const fs::path& proc_root) {
  std::string stat;
  StatFields fields;
  if (!read_file(proc_root / std::to_string(pid) / "stat", stat) || !parse_stat(stat, fields)) {
    return std::nullopt;
  }
  return fields.ppid;
}

bool in_process_tree(std::uint32_t pid, std::uint32_t root, const ParentLookup& parent_of) {
  // Bounded: pids are reused, so a stale chain must not loop forever.
  for (int depth = 0; depth < 4096; ++depth) {
    // Tested before the stop at pid 1, so that 1 still matches when it is the root itself. With
    // root 50, the chain 72, 60, 50 ends here with true.
    if (pid == root) return true;
    if (pid <= 1) return false;
    const auto parent = parent_of(pid);
    if (!parent || *parent == pid) return false;
    pid = *parent;
  }
  return false;
}

bool in_process_tree(std::uint32_t pid, std::uint32_t root) {
  return in_process_tree(pid, root, [](std::uint32_t p) { return read_parent_pid(p); });
}

}  // namespace quillon
