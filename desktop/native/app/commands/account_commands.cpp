// The account service commands: get_secure_setting, set_secure_setting, delete_secure_setting
// and desktop_browser_auth. Each hands its arguments to the account module as received and
// answers its value or its error text unchanged. Nothing here logs: the arguments and answers
// are keys and secret values.
#include "desktop/native/app/commands/register_commands.hpp"

#include "desktop/native/account/secure_settings.hpp"

#include <string>
#include <utility>

namespace quillon {

Status register_account_commands(CommandRegistry& registry, std::shared_ptr<SecretBackend> secrets,
                                 AccountServer server, UrlOpener opener,
                                 BrowserAuthPolling polling) {
  if (auto s = registry.add("get_secure_setting",
                            [secrets](const std::string& key) {
                              return get_secure_setting(*secrets, key);
                            });
      !s) {
    return s;
  }
  if (auto s = registry.add("set_secure_setting",
                            [secrets](const std::string& key, const std::string& value) {
                              return set_secure_setting(*secrets, key, value);
                            });
      !s) {
    return s;
  }
  if (auto s = registry.add("delete_secure_setting",
                            [secrets](const std::string& key) {
                              return delete_secure_setting(*secrets, key);
                            });
      !s) {
    return s;
  }
  // Each call is its own sign-in; a second one while the first polls is not refused.
  return registry.add("desktop_browser_auth",
                      [server = std::move(server), opener = std::move(opener), polling] {
                        return desktop_browser_auth(server, opener, polling);
                      });
}

}  // namespace quillon
