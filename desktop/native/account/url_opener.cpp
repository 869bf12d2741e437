/*
 * Starts xdg-open without a shell, the address being one argument, and reports only a failed
 * start.
 */
#include "desktop/native/account/url_opener.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <thread>

extern char** environ;

namespace quillon {

Status open_in_browser(const std::string& url) {
  std::string program = "xdg-open";
  std::string argument = url;
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t child = 0;
  const int spawned = ::posix_spawnp(&child, "xdg-open", nullptr, nullptr, argv, environ);
  if (spawned != 0) return fail("cannot start xdg-open: {}", std::strerror(spawned));
  // Reaps the child when it exits, so no zombie stays and the caller never waits.
  std::thread([child] {
    int status = 0;
    ::waitpid(child, &status, 0);
  }).detach();
  return {};
}

}  // namespace quillon
