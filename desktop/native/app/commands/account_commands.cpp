// The account service commands: get_secure_setting, set_secure_setting, delete_secure_setting
// and desktop_browser_auth. Each hands its arguments to the account module as received and
// answers its value or its error text unchanged. Nothing here logs: the arguments and answers
// are keys and secret values.
#include "desktop/native/app/commands/register_commands.hpp"

#include "desktop/native/account/secret_lane.hpp"
#include "desktop/native/account/secure_settings.hpp"

#include <string>
#include <utility>

namespace quillon {

namespace asio = boost::asio;

Status register_account_commands(CommandRegistry& registry, std::shared_ptr<SecretBackend> secrets,
                                 AccountServer server, UrlOpener opener,
                                 BrowserAuthPolling polling) {
  // The secure-setting calls keep the order in which the page sent them, as on one thread, but
  // off the command thread: a keyring's prompt may wait minutes for the person. Each is made
  // when it arrives: one queued behind a prompt the person dismissed does not ask again.
  auto lane = std::make_shared<SecretLane>();
  if (auto s = registry.add(
          "get_secure_setting",
          [secrets, lane](std::string key) -> asio::awaitable<Result<std::string>> {
            const SecretCall made{secrets->prompt_mark(), nullptr};
            // Named, not temporaries inside the co_await expression: GCC 12 destroys such
            // temporaries twice across the suspension.
            auto reading = lane->run<Result<std::string>>([secrets, key = std::move(key), made] {
              return get_secure_setting(*secrets, key, made);
            });
            co_return co_await std::move(reading);
          });
      !s) {
    return s;
  }
  if (auto s = registry.add(
          "set_secure_setting",
          [secrets, lane](std::string key, std::string value) -> asio::awaitable<Status> {
            const SecretCall made{secrets->prompt_mark(), nullptr};
            auto storing = lane->run<Status>(
                [secrets, key = std::move(key), value = std::move(value), made] {
                  return set_secure_setting(*secrets, key, value, made);
                });
            co_return co_await std::move(storing);
          });
      !s) {
    return s;
  }
  if (auto s = registry.add(
          "delete_secure_setting",
          [secrets, lane](std::string key) -> asio::awaitable<Status> {
            const SecretCall made{secrets->prompt_mark(), nullptr};
            auto removing = lane->run<Status>([secrets, key = std::move(key), made] {
              return delete_secure_setting(*secrets, key, made);
            });
            co_return co_await std::move(removing);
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
