#include "desktop/native/config/folders.hpp"

#include <cstdlib>
#include <string_view>
#include <system_error>

namespace quillon {

std::filesystem::path roaming_dir() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr) {
    // The XDG rules say a relative value is invalid and must be ignored.
    std::filesystem::path path(xdg);
    if (path.is_absolute()) return path;
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return std::filesystem::path(home) / ".config";
  }
  return ".";
}

std::filesystem::path quillon_dir() { return roaming_dir() / "Quillon"; }

std::filesystem::path lexaro_dir() { return roaming_dir() / "lexaro"; }

Result<std::filesystem::path> resource_dir() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("Failed to locate the executable: {}", ec.message());
  const std::filesystem::path folder = exe.parent_path();
  // A build tree keeps resources/ beside the executable; an installed program keeps it in the
  // package's data folder (<prefix>/share/quillon/resources beside <prefix>/bin).
  if (std::filesystem::is_directory(folder / "resources", ec)) return folder;
  const std::filesystem::path installed = folder.parent_path() / "share" / "quillon";
  if (std::filesystem::is_directory(installed / "resources", ec)) return installed;
  return folder;
}

}  // namespace quillon
