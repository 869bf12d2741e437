#include "desktop/native/config/file_io.hpp"

#include "core/util/json.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <string>
#include <system_error>

namespace quillon::config_io {
namespace {

std::string errno_text(int error) { return std::generic_category().message(error); }

// Closes a descriptor on every path out of a function.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  [[nodiscard]] int get() const { return fd_; }
  // Closes now and reports the result (a deferred write error can surface here).
  int close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error{errno_text(errno)};
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// The process's file-creation mask, read without changing it: umask() would set it for the
// whole process, racing with other threads that create files meanwhile. Nothing when
// /proc/self/status cannot be read or shows none (no /proc mounted, a kernel before 4.7).
std::optional<mode_t> current_umask() {
  Fd fd(::open("/proc/self/status", O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  std::string status;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    status.append(buffer, static_cast<std::size_t>(n));
  }
  return umask_in_status(status);
}

}  // namespace

std::optional<mode_t> umask_in_status(std::string_view status) {
  constexpr std::string_view kLabel = "Umask:";
  while (!status.empty()) {
    const std::size_t end = status.find('\n');
    std::string_view line = status.substr(0, end);
    status = end == std::string_view::npos ? std::string_view() : status.substr(end + 1);
    if (line.substr(0, kLabel.size()) != kLabel) continue;
    line.remove_prefix(kLabel.size());
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!line.empty() && blank(line.front())) line.remove_prefix(1);
    while (!line.empty() && blank(line.back())) line.remove_suffix(1);
    if (line.empty()) return std::nullopt;
    unsigned mask = 0;
    for (const char c : line) {
      if (c < '0' || c > '7') return std::nullopt;
      mask = mask * 8 + static_cast<unsigned>(c - '0');
      if (mask > 0777) return std::nullopt;
    }
    return static_cast<mode_t>(mask);
  }
  return std::nullopt;
}

bool entry_exists(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

Status create_folders(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return Error{ec.message()};
  return {};
}

Result<std::string> read_text_file(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return Error{errno_text(errno)};
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error{errno_text(errno)};
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  if (!json::is_valid_utf8(text)) return Error{"stream did not contain valid UTF-8"};
  return text;
}

Result<std::filesystem::path> final_target(const std::filesystem::path& path) {
  std::filesystem::path current = path;
  // The kernel's own limit on links followed in one lookup.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
    std::error_code ec;
    const std::filesystem::path target = std::filesystem::read_symlink(current, ec);
    if (ec) return Error{ec.message()};
    current = target.is_absolute() ? target : current.parent_path() / target;
  }
  return Error{errno_text(ELOOP)};
}

Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes) {
  // A target that could not be written in place is refused the same way here.
  struct stat old {};
  const bool replacing = ::stat(path.c_str(), &old) == 0;
  if (replacing) {
    Fd probe(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    if (probe.get() < 0) return Error{errno_text(errno)};
    // A device or a pipe holds no content to keep, and a rename would replace the node itself.
    if (!S_ISREG(old.st_mode)) {
      const int flags = ::fcntl(probe.get(), F_GETFL);
      if (flags < 0 || ::fcntl(probe.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return Error{errno_text(errno)};
      }
      if (Status written = write_all(probe.get(), bytes); !written) return written;
      if (probe.close() != 0) return Error{errno_text(errno)};
      return {};
    }
  }

  static std::atomic<unsigned> counter{0};
  std::filesystem::path temp;
  int raw = -1;
  for (int attempt = 0; attempt < 100 && raw < 0; ++attempt) {
    temp = path;
    temp += ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
    // Owner-only until the content is in place: others may read the new file only once it
    // has the mode it keeps, even when the replaced file was private.
    raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (raw < 0 && errno != EEXIST) return Error{errno_text(errno)};
  }
  if (raw < 0) return Error{errno_text(EEXIST)};
  Fd fd(raw);

  const auto abandon = [&](std::string text) {
    ::unlink(temp.c_str());
    return Error{std::move(text)};
  };
  if (Status written = write_all(fd.get(), bytes); !written) return abandon(written.error());
  if (replacing) {
    // Owner first: a change of owner may clear the set-id bits that the mode then restores.
    struct stat made {};
    if (::fstat(fd.get(), &made) != 0) return abandon(errno_text(errno));
    if ((made.st_uid != old.st_uid || made.st_gid != old.st_gid) &&
        ::fchown(fd.get(), old.st_uid, old.st_gid) != 0) {
      return abandon(errno_text(errno));
    }
    if (::fchmod(fd.get(), old.st_mode & 07777) != 0) return abandon(errno_text(errno));
  } else if (const std::optional<mode_t> mask = current_umask()) {
    // The mode a plain creation would have given. A file system that refuses the change (some
    // network and FUSE ones keep no modes) leaves the file owner-only rather than failing a
    // save it otherwise takes.
    (void)::fchmod(fd.get(), 0666 & ~*mask);
  }
  // With the mask unknown the file stays owner-only: guessing a usual mask would open the file
  // to others for a user whose own mask keeps them out.
  // Content, owner and mode reach the disk together, before the name does.
  if (::fsync(fd.get()) != 0) return abandon(errno_text(errno));
  if (fd.close() != 0) return abandon(errno_text(errno));
  if (::rename(temp.c_str(), path.c_str()) != 0) return abandon(errno_text(errno));

  // Make the rename itself durable; a failure here leaves a complete file either way.
  Fd folder(::open(path.has_parent_path() ? path.parent_path().c_str() : ".",
                   O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() >= 0) ::fsync(folder.get());
  return {};
}

std::string trim_white_space(std::string_view text) {
  const auto* data = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t begin = 0;
  while (begin < length) {
    int32_t next = begin;
    UChar32 c = 0;
    U8_NEXT(data, next, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  int32_t end = length;
  while (end > begin) {
    int32_t previous = end;
    UChar32 c = 0;
    U8_PREV(data, 0, previous, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return std::string(text.substr(static_cast<std::size_t>(begin),
                                 static_cast<std::size_t>(end - begin)));
}

}  // namespace quillon::config_io
