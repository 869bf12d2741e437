// Writes "argc=", each "argv[i]=", "own_session=", "cwd=", "ignored=" (the signals it was
// started with ignored, each after a blank) and one "fd <n> <target>" line per open descriptor
// to $QUILLON_FIXTURE_RECORD (through a temporary file and a rename, so a reader sees all or
// nothing).
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  const char* record = std::getenv("QUILLON_FIXTURE_RECORD");
  if (record == nullptr) return 2;
  std::string out = "argc=" + std::to_string(argc) + "\n";
  for (int i = 1; i < argc; ++i) out += "argv[" + std::to_string(i) + "]=" + argv[i] + "\n";
  out += std::string("own_session=") + (getsid(0) == getpid() ? "1" : "0") + "\n";
  char cwd[4096] = {};
  if (getcwd(cwd, sizeof cwd) != nullptr) out += std::string("cwd=") + cwd + "\n";
  out += "ignored=";
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction action {};
    if (sigaction(sig, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) out += " " + std::to_string(sig);
  }
  out += "\n";
  // Listed before anything else is opened; the listing's own descriptor is left out.
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return 3;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = std::atoi(entry->d_name);
    if (fd == dirfd(dir)) continue;
    char target[4096] = {};
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    out += "fd " + std::to_string(fd) + " " + (n > 0 ? std::string(target, static_cast<std::size_t>(n)) : "?") + "\n";
  }
  closedir(dir);
  const std::string temp = std::string(record) + ".tmp";
  FILE* file = std::fopen(temp.c_str(), "w");
  if (file == nullptr) return 4;
  std::fputs(out.c_str(), file);
  std::fclose(file);
  return std::rename(temp.c_str(), record) == 0 ? 0 : 5;
}
