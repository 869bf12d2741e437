#include "desktop/native/app/dotenv.hpp"

#include "core/util/log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string_view>

namespace quillon {
namespace {

bool is_key_char(char c, bool first) {
  const auto u = static_cast<unsigned char>(c);
  return std::isalpha(u) != 0 || c == '_' || (!first && (std::isdigit(u) != 0 || c == '.'));
}

std::string trim(std::string_view s) {
  const auto* ws = " \t\r";
  const std::size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return std::string(s.substr(b, s.find_last_not_of(ws) - b + 1));
}

// Reads the value part of one line; nullopt when it is malformed.
std::optional<std::string> parse_value(std::string_view raw) {
  const std::string v = trim(raw);
  if (v.empty()) return std::string();
  if (v[0] == '\'') {
    const std::size_t end = v.find('\'', 1);
    if (end == std::string::npos) return std::nullopt;
    const std::string rest = trim(std::string_view(v).substr(end + 1));
    if (!rest.empty() && rest[0] != '#') return std::nullopt;
    return v.substr(1, end - 1);
  }
  if (v[0] == '"') {
    std::string out;
    for (std::size_t i = 1; i < v.size(); ++i) {
      const char c = v[i];
      if (c == '"') {
        const std::string rest = trim(std::string_view(v).substr(i + 1));
        if (!rest.empty() && rest[0] != '#') return std::nullopt;
        return out;
      }
      if (c == '\\' && i + 1 < v.size()) {
        const char e = v[++i];
        switch (e) {
          case 'n': out += '\n'; break;
          case 't': out += '\t'; break;
          case 'r': out += '\r'; break;
          case '"': case '\\': case '$': case '\'': out += e; break;
          default: out += '\\'; out += e; break;
        }
        continue;
      }
      out += c;
    }
    return std::nullopt;  // no closing quote
  }
  std::string value = v;
  if (const std::size_t hash = value.find(" #"); hash != std::string::npos) value = trim(value.substr(0, hash));
  return value;
}

bool owned_by_us_or_root(const struct stat& info) { return info.st_uid == ::geteuid() || info.st_uid == 0; }

// Why a `.env` that anyone but this user (or root) could have written or placed is not read;
// nothing when it may be read. `file` is the file opened, `entry` the name in the folder (a
// link to it, perhaps).
std::optional<std::string_view> untrusted_because(const struct stat& file, const struct stat& entry) {
  if (S_ISLNK(entry.st_mode) && !owned_by_us_or_root(entry)) return "it is a link made by another user";
  if (!owned_by_us_or_root(file)) return "it is owned by another user";
  if ((file.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "other users may write it";
  return std::nullopt;
}

// The whole file; nothing when it cannot be read.
std::optional<std::string> read_all(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

// False for the variables a `.env` file never sets, whoever wrote it; they are of five kinds:
// - code loaded or run in this process or its children: the dynamic loader's, GTK's, GIO's,
//   GStreamer's (plug-ins, the scanner and PTP helper programs it runs, registry), OpenSSL's,
//   the GL, EGL, VA-API and GBM drivers' and the Vulkan loader's (drivers, layers, implicit
//   layers that load unasked) module paths, the character-set converters, the program that
//   opens links, the launcher GIO starts programs through, and the start-up file a shell child
//   runs;
// - switches that turn off the page's sandbox or open a debugging door into it (every `WEBKIT_`
//   name);
// - TLS: whom it trusts, OpenSSL's configuration, and the file its session secrets go to;
// - the session and system bus addresses: a bus of someone else's choosing would receive the
//   calls made over it, the keyring's among them, which carry the secrets (the account key too);
// - the folders the program keeps its files in (`XDG_`).
// Names match exactly; only the three prefixes cover whole families. Proxy settings are taken.
bool dotenv_may_set(std::string_view key) {
  static constexpr std::string_view kPrefixes[] = {"LD_", "WEBKIT_", "XDG_"};
  static constexpr std::string_view kNames[] = {
      "GTK_MODULES", "GTK3_MODULES", "GTK_PATH", "GTK_EXE_PREFIX", "GTK_IM_MODULE_FILE",
      "GIO_EXTRA_MODULES", "GIO_MODULE_DIR", "GIO_LAUNCH_DESKTOP", "GDK_PIXBUF_MODULE_FILE",
      "GST_PLUGIN_PATH", "GST_PLUGIN_PATH_1_0", "GST_PLUGIN_SYSTEM_PATH",
      "GST_PLUGIN_SYSTEM_PATH_1_0", "GST_PLUGIN_SCANNER", "GST_PLUGIN_SCANNER_1_0",
      "GST_PTP_HELPER", "GST_PTP_HELPER_1_0", "GST_REGISTRY", "GST_REGISTRY_1_0",
      "LIBGL_DRIVERS_PATH", "__EGL_VENDOR_LIBRARY_DIRS", "__EGL_VENDOR_LIBRARY_FILENAMES",
      "LIBVA_DRIVERS_PATH", "GBM_BACKENDS_PATH", "VK_ICD_FILENAMES", "VK_DRIVER_FILES",
      "VK_ADD_DRIVER_FILES", "VK_LAYER_PATH", "VK_ADD_LAYER_PATH", "VK_IMPLICIT_LAYER_PATH",
      "VK_ADD_IMPLICIT_LAYER_PATH", "GCONV_PATH",
      "OPENSSL_MODULES", "OPENSSL_ENGINES", "BROWSER", "BASH_ENV", "ENV",
      "OPENSSL_CONF", "SSL_CERT_FILE", "SSL_CERT_DIR", "CURL_CA_BUNDLE", "SSLKEYLOGFILE",
      "DBUS_SESSION_BUS_ADDRESS", "DBUS_SYSTEM_BUS_ADDRESS"};
  for (const std::string_view prefix : kPrefixes) {
    if (key.substr(0, prefix.size()) == prefix) return false;
  }
  for (const std::string_view name : kNames) {
    if (key == name) return false;
  }
  return true;
}

}  // namespace

Result<void> parse_dotenv(const std::string& text, std::vector<std::pair<std::string, std::string>>& parsed) {
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    std::string_view rest = line;
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    if (rest.empty() || rest.front() == '#' || rest == "\r") continue;
    if (rest.substr(0, 7) == "export ") rest.remove_prefix(7);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    std::size_t k = 0;
    while (k < rest.size() && is_key_char(rest[k], k == 0)) ++k;
    std::string key(rest.substr(0, k));
    rest.remove_prefix(k);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    if (key.empty() || rest.empty() || rest.front() != '=') return fail(".env line {} is malformed", number);
    rest.remove_prefix(1);
    auto value = parse_value(rest);
    if (!value) return fail(".env line {} is malformed", number);
    parsed.emplace_back(std::move(key), std::move(*value));
  }
  return {};
}

Result<std::filesystem::path> load_dotenv(const std::filesystem::path& start) {
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::absolute(start, ec);
  if (ec) return fail("no .env file: {}", ec.message());
  while (true) {
    const auto candidate = folder / ".env";
    if (std::filesystem::exists(candidate, ec)) {
      // Owner and mode are those of the file actually opened, so the file cannot be swapped
      // between the check and the read.
      const int fd = ::open(candidate.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
      struct stat info {};
      struct stat entry {};
      if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
          ::lstat(candidate.c_str(), &entry) != 0) {
        if (fd >= 0) ::close(fd);
        return fail("cannot read {}", candidate.string());
      }
      if (const auto why = untrusted_because(info, entry)) {
        ::close(fd);
        log::warn(".env file {} skipped: {}", candidate.string(), *why);
      } else {
        const std::optional<std::string> text = read_all(fd);
        ::close(fd);
        if (!text) return fail("cannot read {}", candidate.string());
        std::vector<std::pair<std::string, std::string>> vars;
        auto parsed = parse_dotenv(*text, vars);
        for (const auto& [key, value] : vars) {
          if (!dotenv_may_set(key)) {
            log::warn("Variable {} of {} ignored: a .env file may not set it", key,
                      candidate.string());
            continue;
          }
          setenv(key.c_str(), value.c_str(), /*overwrite=*/0);
        }
        if (!parsed) return std::move(parsed).take_error();
        return candidate;
      }
    }
    if (!folder.has_parent_path() || folder.parent_path() == folder) break;
    folder = folder.parent_path();
  }
  return fail("no .env file found");
}

}  // namespace quillon
