/*
 * Decides whether an address may leave the application and, if so, starts xdg-open on it without
 * waiting for it to finish.
 */
#include "desktop/native/platform/url_opener.hpp"

#include <glib.h>

#include <array>
#include <cctype>
#include <string>

namespace quillon {

bool is_openable_url(std::string_view url) {
  static constexpr std::array<std::string_view, 4> kPrefixes = {"http://", "https://", "mailto:", "tel:"};
  for (const auto prefix : kPrefixes) {
    // The strict size comparison keeps url[prefix.size()] in range: a bare "tel:" is refused,
    // while "tel:5" goes on to have its '5' tested.
    if (url.size() > prefix.size() && url.substr(0, prefix.size()) == prefix) {
      const auto next = static_cast<unsigned char>(url[prefix.size()]);
      return std::isalnum(next) != 0 || next == '_';
    }
  }
  return false;
}

Result<void> open_url(std::string_view url) {
  if (!is_openable_url(url)) {
    return fail("Refused to open '{}': only http, https, mailto and tel addresses can be opened", url);
  }
  std::string program = "xdg-open";
  std::string argument(url);
  // g_spawn_async takes writable, null-terminated strings, hence the two local copies, which stay
  // alive during the call.
  std::array<char*, 3> argv = {program.data(), argument.data(), nullptr};
  GError* error = nullptr;
  const gboolean started = g_spawn_async(nullptr, argv.data(), nullptr,
                                         static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL),
                                         nullptr, nullptr, nullptr, &error);
  if (!started) {
    std::string message = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return fail("Failed to open URL: {}", message);
  }
  return {};
}

}  // namespace quillon
