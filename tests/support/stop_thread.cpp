// quillon_stop_thread <tid>: stops one thread of another process and keeps it stopped until this
// program ends, for tests that need a daemon whose main loop hangs while its other threads run on
// (GDBus answers Peer.Ping on a worker thread of its own).
//
// The thread is seized (PTRACE_SEIZE sends no signal, so the rest of its process is untouched)
// and interrupted (PTRACE_INTERRUPT). Once it has stopped, the line "stopped <tid>" goes to
// standard output and the program waits to be killed. However it ends, the kernel then detaches
// it from the thread, which runs on. SIGSTOP would stop every thread of the process instead.
// When the thread cannot be stopped: a line on standard error and exit status 1.
//
// It ends with the thread that started it (PR_SET_PDEATHSIG), so that a test that dies midway
// does not leave the daemon's thread stopped.
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  const pid_t parent = getppid();
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) return 1;
  char* end = nullptr;
  const long tid = argc == 2 ? std::strtol(argv[1], &end, 10) : 0;
  if (argc != 2 || *end != '\0' || tid <= 0) {
    std::fprintf(stderr, "usage: %s <thread id>\n", argv[0]);
    return 2;
  }
  const auto thread = static_cast<pid_t>(tid);
  if (ptrace(PTRACE_SEIZE, thread, nullptr, nullptr) != 0) {
    std::fprintf(stderr, "ptrace(PTRACE_SEIZE, %ld): %s\n", tid, std::strerror(errno));
    return 1;
  }
  if (ptrace(PTRACE_INTERRUPT, thread, nullptr, nullptr) != 0) {
    std::fprintf(stderr, "ptrace(PTRACE_INTERRUPT, %ld): %s\n", tid, std::strerror(errno));
    return 1;
  }
  int status = 0;
  pid_t waited = -1;
  do {
    waited = waitpid(thread, &status, __WALL);
  } while (waited < 0 && errno == EINTR);
  if (waited != thread) {
    std::fprintf(stderr, "waitpid(%ld): %s\n", tid, std::strerror(errno));
    return 1;
  }
  if (!WIFSTOPPED(status)) {
    std::fprintf(stderr, "thread %ld ended instead of stopping (wait status %#x)\n", tid, status);
    return 1;
  }
  std::printf("stopped %ld\n", tid);
  std::fflush(stdout);
  for (;;) pause();
}
