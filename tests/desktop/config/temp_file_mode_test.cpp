// The atomic writer's temporary file must be unreadable by others from the moment it exists, not
// only once it is renamed. A stat() racing from another thread would mostly miss the window, so
// this program sees every creation itself: it defines open() and openat(), which the writer
// (linked into this program) then calls; each forwards to the next definition in the lookup
// order (AddressSanitizer's interceptor, then the C library's) and, for a path holding ".tmp.",
// fstat()s the new descriptor before handing it back and records its mode. The definitions
// replace open() for all the code of the program, hence a program of its own.

// An optimised build with _FORTIFY_SOURCE would bring an inline open() of its own.
#undef _FORTIFY_SOURCE
#include "desktop/native/config/file_io.hpp"

#include "temp_config_home.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <atomic>
#include <cstdarg>
#include <cstring>
#include <optional>
#include <string>

namespace {

// Filled by the definitions below, which may run before main and on any thread: no allocation.
std::array<std::atomic<mode_t>, 16> g_temp_modes{};
std::atomic<std::size_t> g_temp_count{0};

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

}  // namespace
}  // namespace quillon
