// quillon_standin: the loopback stand-in of the session server and the live translation service,
// run by hand against the app's test build (or by the benchmarks). Serves until SIGINT/SIGTERM.
//
//   quillon_standin --session-port P --live-port Q --cert chain.pem --key key.pem
//                   [--account-key K] [--scrambled] [--sentences FILE] [--sentence-every-ms N]
//                   [--session-fault 500|garbage|401]... [--live-fault drop|malformed|429|silent]...
#include "tools/standin/standin.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace quillon::standin;

// Written by the signal handlers and polled by the wait loop in main; `volatile sig_atomic_t` is
// the type the language lets a handler write portably.
volatile std::sig_atomic_t g_stop = 0;

// Returns false only when the file can't be opened. An empty file gives true and an empty `out`,
// which main catches after the loop, where it checks for an empty certificate or key.
bool read_file(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  out = s.str();
  return true;
}

int usage() {
  std::cerr << "usage: quillon_standin --session-port P --live-port Q --cert CHAIN.pem --key KEY.pem\n"
               "         [--account-key K] [--scrambled] [--sentences FILE] [--sentence-every-ms N]\n"
               "         [--session-fault 500|garbage|401]... [--live-fault drop|malformed|429|silent]...\n";
  return 2;
}

}  // namespace

// Exit status is 2 for bad arguments, 1 for an exception while setting up or serving, and 0 once a
// signal has ended the wait.
int main(int argc, char** argv) {
  StandinOptions options;
  std::vector<SessionFault> session_faults;
  std::vector<LiveFault> live_faults;
  std::string cert;
  std::string key;
  const std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool has_value = i + 1 < args.size();
    const std::string value = has_value ? args[i + 1] : std::string();
    // Text that doesn't start with a number makes strtol return 0, so "abc", "0" and "65536" are
    // refused while "8443" is stored. Since 0 never gets through, it can stand for "not given" in
    // the check after the loop.
    auto port = [&](std::uint16_t& out) {
      const long p = std::strtol(value.c_str(), nullptr, 10);
      if (p <= 0 || p > 65535) return false;
      out = static_cast<std::uint16_t>(p);
      return true;
    };
    bool ok = has_value;
    // Takes no value, so `continue` skips both the failure for a missing one and the extra `++i`,
    // which would swallow the next option.
    if (a == "--scrambled") {
      options.scrambled = true;
      continue;
    } else if (a == "--session-port") {
      ok = ok && port(options.session_port);
    } else if (a == "--live-port") {
      ok = ok && port(options.live_port);
    } else if (a == "--cert") {
      ok = ok && read_file(value, cert);
    } else if (a == "--key") {
      ok = ok && read_file(value, key);
    } else if (a == "--account-key") {
      options.account_key = value;
    } else if (a == "--sentences") {
      std::ifstream in(value);
      ok = ok && static_cast<bool>(in);
      // Blank lines are left out because `serve` reads an empty sentence as "none is due". Giving
      // the option twice appends the second file to the first.
      for (std::string line; ok && std::getline(in, line);) {
        if (!line.empty()) options.sentences.push_back(line);
      }
    } else if (a == "--sentence-every-ms") {
      const long ms = std::strtol(value.c_str(), nullptr, 10);
      ok = ok && ms > 0;
      options.sentence_every = std::chrono::milliseconds(ms);
    } else if (a == "--session-fault") {
      if (value == "500") session_faults.push_back(SessionFault::ServerError);
      else if (value == "garbage") session_faults.push_back(SessionFault::Garbage);
      else if (value == "401") session_faults.push_back(SessionFault::Refused);
      else ok = false;
    } else if (a == "--live-fault") {
      if (value == "drop") live_faults.push_back(LiveFault::Drop);
      else if (value == "malformed") live_faults.push_back(LiveFault::Malformed);
      else if (value == "429") live_faults.push_back(LiveFault::Conflict);
      else if (value == "silent") live_faults.push_back(LiveFault::Silent);
      else ok = false;
    } else {
      ok = false;
    }
    if (!ok) {
      std::cerr << "quillon_standin: bad or missing value for " << a << "\n";
      return usage();
    }
    ++i;
  }
  if (cert.empty() || key.empty() || options.session_port == 0 || options.live_port == 0) return usage();
  options.live_tls = {cert, key};

  // Installed before the servers start, so a signal during startup is remembered and the wait loop
  // ends at once.
  std::signal(SIGINT, [](int) { g_stop = 1; });
  std::signal(SIGTERM, [](int) { g_stop = 1; });
  try {
    Standin standin(options);
    // Queued before the ready line is printed, so a client that waits for that line meets the
    // faults from its first request on.
    for (auto f : session_faults) standin.queue_session_fault(f);
    for (auto f : live_faults) standin.queue_live_fault(f);
    std::printf("ready session=http://127.0.0.1:%u live=wss://localhost:%u\n", standin.session_port(),
                standin.live_port());
    // Output to a pipe is normally fully buffered; without the flush a script waiting for the
    // ready line would not see it while the servers run.
    std::fflush(stdout);
    while (!g_stop) {
      // A signal landing between the test of `g_stop` and the sleep doesn't cut the sleep short,
      // so 100 ms bounds how late it is noticed.
      struct timespec t{0, 100 * 1000 * 1000};
      nanosleep(&t, nullptr);
    }
    const LiveTally tally = standin.live_tally();
    std::printf("sessions=%zu connections=%zu audio_pieces=%zu sentences=%zu\n", standin.session_requests(),
                tally.connections, tally.audio_pieces, tally.sentences_sent.size());
  } catch (const std::exception& e) {
    std::cerr << "quillon_standin: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
