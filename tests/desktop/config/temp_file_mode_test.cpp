// The atomic writer's temporary file must be unreadable by others from the moment it exists, not
// only once it is renamed. A stat() racing from another thread would mostly miss the window, so
// this program sees every creation itself: it defines open() and openat(), which the writer
// (linked into this program) then calls; each forwards to the next definition in the lookup
// order (AddressSanitizer's interceptor, then the C library's) and, for a path holding ".tmp.",
// fstat()s the new descriptor before handing it back and records its mode. They can also refuse
// /proc/self/status, as a system without /proc would, so that the writer cannot learn the umask.
// The definitions replace open() for all the code of the program, hence a program of its own.

// An optimised build with _FORTIFY_SOURCE would bring an inline open() of its own.
#undef _FORTIFY_SOURCE
#include "desktop/native/config/file_io.hpp"

#include "temp_config_home.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <optional>
#include <string>

namespace {

// Filled by the definitions below, which may run before main and on any thread: no allocation.
std::array<std::atomic<mode_t>, 16> g_temp_modes{};
std::atomic<std::size_t> g_temp_count{0};
std::atomic<bool> g_hide_status{false};
std::atomic<std::size_t> g_status_refused{0};

constexpr const char* kStatus = "/proc/self/status";

// True, with errno set, when this open is to fail as on a system without /proc.
bool refused(const char* path) {
  if (!g_hide_status || path == nullptr || std::strcmp(path, kStatus) != 0) return false;
  g_status_refused.fetch_add(1);
  errno = ENOENT;
  return true;
}

void record_if_temporary(const char* path, int fd) {
  if (fd < 0 || path == nullptr || std::strstr(path, ".tmp.") == nullptr) return;
  struct stat info {};
  if (::fstat(fd, &info) != 0) return;
  const std::size_t slot = g_temp_count.fetch_add(1);
  if (slot < g_temp_modes.size()) g_temp_modes[slot] = info.st_mode & 07777;
}

mode_t mode_argument(int flags, va_list args) {
  const bool creates = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
  return creates ? static_cast<mode_t>(va_arg(args, unsigned int)) : 0;
}

template <typename Fn>
Fn next_definition(const char* name) {
  return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
  using Open = int (*)(const char*, int, ...);
  static const Open real = next_definition<Open>("open");
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_argument(flags, args);
  va_end(args);
  if (refused(path)) return -1;
  const int fd = real(path, flags, mode);
  record_if_temporary(path, fd);
  return fd;
}

extern "C" int openat(int folder, const char* path, int flags, ...) {
  using OpenAt = int (*)(int, const char*, int, ...);
  static const OpenAt real = next_definition<OpenAt>("openat");
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_argument(flags, args);
  va_end(args);
  if (refused(path)) return -1;
  const int fd = real(folder, path, flags, mode);
  record_if_temporary(path, fd);
  return fd;
}

namespace quillon {
namespace {

using TemporaryFile = testing::TempConfigHome;

TEST_F(TemporaryFile, IsOwnerOnlyFromItsCreationWhateverTheTargetsMode) {
  // 0644 is what a creation with the usual mode would give under this mask.
  testing::ScopedUmask mask(022);
  const std::pair<const char*, std::optional<mode_t>> cases[] = {
      {"private target", 0600}, {"readable target", 0644}, {"new target", std::nullopt}};
  int n = 0;
  for (const auto& [name, old_mode] : cases) {
    SCOPED_TRACE(name);
    const auto path = root() / ("f" + std::to_string(n++) + ".json");
    if (old_mode) {
      write(path, "old");
      ASSERT_EQ(::chmod(path.c_str(), *old_mode), 0);
    }
    g_temp_count = 0;
    ASSERT_TRUE(config_io::write_file_atomic(path, "secret").ok());
    // Exactly one creation seen: the writer's open reached the definitions above.
    ASSERT_EQ(g_temp_count.load(), 1u);
    EXPECT_EQ(g_temp_modes[0].load(), 0600u);
  }
}

// A guessed mask would open the file to others for a user whose own mask keeps them out.
TEST_F(TemporaryFile, ANewFileStaysOwnerOnlyWhenTheUmaskCannotBeRead) {
  testing::ScopedUmask mask(022);
  struct Case {
    const char* name;
    bool status_hidden;
    std::optional<mode_t> old_mode;  // nothing: a new file
    mode_t expected;
  };
  const Case cases[] = {
      {"new, umask read", false, std::nullopt, 0644},
      {"new, umask unknown", true, std::nullopt, 0600},
      {"replaced, umask unknown", true, 0644, 0644},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = root() / ("g" + std::to_string(n++) + ".json");
    if (c.old_mode) {
      write(path, "old");
      ASSERT_EQ(::chmod(path.c_str(), *c.old_mode), 0);
    }
    g_status_refused = 0;
    g_hide_status = c.status_hidden;
    const Status written = config_io::write_file_atomic(path, "new");
    g_hide_status = false;
    ASSERT_TRUE(written.ok()) << written.error();
    // The writer's look at the umask went through the definitions above.
    if (c.status_hidden && !c.old_mode) {
      EXPECT_GE(g_status_refused.load(), 1u);
    }
    EXPECT_EQ(read(path), "new");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, c.expected);
  }
}

}  // namespace
}  // namespace quillon
