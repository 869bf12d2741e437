/*
 * Gives a test process its own loopback-only network, a microphone it controls and a running app
 * it can drive. Tone files written here are read back as raw samples, and a feeder thread pushes
 * them block by block into a FIFO that PulseAudio reads as a source; a mutex-guarded slot lets a
 * test swap in a burst. The app is started as a child with a private home and a hook directory,
 * where numbered script files go in and JSON replies come out. The page helpers, polling and user
 * steps are all built on that exchange. Network isolation must come before any thread or child,
 * and the helpers must be installed before page calls use them.
 */
#include "tests/e2e/e2e_harness.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <utility>
#include <sstream>

#ifndef QUILLON_TEST_APP
#error "QUILLON_TEST_APP names the app's test build"
#endif

namespace quillon::e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The flush makes the write happen before the result is tested. The kernel refuses a bad /proc
// entry at write time, which a buffered stream would otherwise not have noticed yet. A file that
// cannot be opened also gives false.
bool write_text(const char* path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  return static_cast<bool>(out.flush());
}

}  // namespace

std::optional<std::string> isolate_network() {
  if (unshare(CLONE_NEWNET) != 0) {
    // Without the right to make one directly (a container without CAP_SYS_ADMIN), a user
    // namespace that maps the test's own user brings it.
    const int first = errno;
    // Read before the second unshare: inside a new user namespace with no mapping yet, both calls
    // return the overflow id instead of the real one.
    const std::string uid = std::to_string(geteuid());
    const std::string gid = std::to_string(getegid());
    // The order matters, and || keeps it: an unprivileged process may write gid_map only after
    // setgroups is denied. Each map line reads inside id, outside id, length, so "1000 1000 1"
    // maps the user to itself and nothing else.
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0 || !write_text("/proc/self/setgroups", "deny") ||
        !write_text("/proc/self/uid_map", uid + " " + uid + " 1\n") ||
        !write_text("/proc/self/gid_map", gid + " " + gid + " 1\n")) {
      return std::string("unshare(CLONE_NEWNET): ") + std::strerror(first) +
             "; with a user namespace: " + std::strerror(errno);
    }
  }
  // The socket carries no traffic; it is only a handle for the interface ioctls. It must be opened
  // after unshare so that it belongs to the new namespace, whose lo starts down.
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string("socket: ") + std::strerror(errno);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  // The current flags are fetched first, so that setting IFF_UP leaves the others as they were.
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  up = up && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  // close() may overwrite errno, so the ioctl's reason is kept first.
  const int saved = errno;
  close(fd);
  if (!up) return std::string("bringing lo up: ") + std::strerror(saved);
  return std::nullopt;
}

namespace {

// Writes the lowest byte first whatever the host's byte order: 16000 is 0x3E80, so four bytes come
// out as 80 3E 00 00.
void put_le(std::ofstream& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((value >> (8 * i)) & 0xff));
}

}  // namespace

void write_tone_wav(const fs::path& path, double seconds, double tone_hz) {
  constexpr std::uint32_t rate = 16000;
  const auto count = static_cast<std::uint32_t>(seconds * rate);
  std::ofstream out(path, std::ios::binary);
  out.write("RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes: 44 header bytes less 8, plus the data. Two
  // seconds are 32000 samples, so 36 + 64000 = 64036.
  put_le(out, 36 + count * 2, 4);
  out.write("WAVEfmt ", 8);
  put_le(out, 16, 4);
  put_le(out, 1, 2);  // PCM
  put_le(out, 1, 2);  // mono
  put_le(out, rate, 4);
  put_le(out, rate * 2, 4);
  put_le(out, 2, 2);
  put_le(out, 16, 2);
  out.write("data", 4);
  put_le(out, count * 2, 4);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t in_cycle = i % (rate / 2);  // 500 ms: 300 ms tone, 200 ms silence
    // A cycle is 8000 samples, the first 4800 of them tone. The sine's phase follows i and not
    // in_cycle, so it runs on through the silences.
    const double v = in_cycle < rate * 3 / 10 ? 0.5 * std::sin(2 * M_PI * tone_hz * i / rate) : 0.0;
    // Going through int16 to uint16 keeps the two's complement bits for the shifts in put_le: -2
    // becomes 0xFFFE, written FE FF.
    put_le(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(v * 32767))), 2);
  }
}

std::vector<std::int16_t> read_wav_samples(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::int16_t> samples;
  // 44 is the exact header length write_tone_wav produces; no chunk is parsed, so a file with
  // extra chunks would be misread. A missing or shorter file gives no samples, and an odd last
  // byte is dropped.
  for (std::size_t i = 44; i + 1 < bytes.size(); i += 2) {
    const auto lo = static_cast<std::uint8_t>(bytes[i]);
    const auto hi = static_cast<std::uint8_t>(bytes[i + 1]);
    samples.push_back(static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8))));
  }
  return samples;
}

std::unique_ptr<VirtualMicrophone> VirtualMicrophone::load(const std::string& name, const std::string& description,
                                                           const fs::path& fifo, const fs::path& wav) {
  std::unique_ptr<VirtualMicrophone> mic(new VirtualMicrophone());
  std::string index = capture("pactl load-module module-pipe-source source_name=" + name + " file=" + fifo.string() +
                              " format=s16le rate=16000 channels=1 source_properties=device.description=" +
                              description + " 2>&1");
  while (!index.empty() && (index.back() == '\n' || index.back() == ' ')) index.pop_back();
  // On success pactl prints just the new module's index. As stderr is merged in, anything but
  // digits is an error text. module_ is still empty at this point, so the destructor unloads
  // nothing.
  if (index.empty() || index.find_first_not_of("0123456789") != std::string::npos) {
    ADD_FAILURE() << "pactl load-module module-pipe-source: " << index;
    return nullptr;
  }
  mic->module_ = index;
  // Started only once the module is loaded, because a non-blocking open of a FIFO for writing
  // fails while it has no reader. The raw pointer stays good when the unique_ptr moves, and the
  // destructor joins the thread before the object goes.
  mic->feeder_ = std::thread(&VirtualMicrophone::feed, mic.get(), read_wav_samples(wav), fifo);
  return mic;
}

void VirtualMicrophone::feed(std::vector<std::int16_t> samples, fs::path fifo) {
  // Not blocking: while nobody records, the server leaves the FIFO unread, and blocks are then
  // lost as a real microphone's would be.
  const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 || samples.empty()) return;
  constexpr std::size_t block = 320;  // 20 ms at 16 kHz
  auto next = std::chrono::steady_clock::now();
  std::size_t at = 0;
  std::vector<std::int16_t> buffer(block);
  std::vector<std::int16_t> burst;
  std::size_t burst_at = 0;
  while (!stop_.load()) {
    // Wraps at the end of the file: with 500 samples and at = 320, the block takes samples 320 to
    // 499 and then 0 to 139.
    for (std::size_t i = 0; i < block; ++i) buffer[i] = samples[(at + i) % samples.size()];
    // A waiting burst is taken only when the previous one has been used up. Once moved into the
    // local variable it needs no lock.
    if (burst.empty()) {
      std::lock_guard lock(mutex_);
      burst = std::exchange(burst_, {});
      burst_at = 0;
      if (!burst.empty()) {
        // The time is taken and the waiter woken ahead of the write below.
        burst_at_ = std::chrono::steady_clock::now();
        injected_.notify_all();
      }
    }
    if (!burst.empty()) {
      // Silence fills the last block: a burst of 500 samples gives one full block, then 180
      // samples and 140 zeros.
      for (std::size_t i = 0; i < block; ++i) buffer[i] = burst_at + i < burst.size() ? burst[burst_at + i] : 0;
      burst_at += block;
      if (burst_at >= burst.size()) burst.clear();
    }
    // A block of 640 bytes is below PIPE_BUF, so it goes in whole or, with the FIFO full, fails
    // with EAGAIN; samples are never split.
    const ssize_t n = write(fd, buffer.data(), block * 2);
    if (n < 0 && errno != EINTR && errno != EAGAIN) break;
    // Advances for dropped and burst blocks too, so the file position keeps step with time and
    // resumes after a burst where it would have been.
    at += block;
    written_.store(at);
    next += 20ms;
    // Sleeping until an absolute deadline keeps small delays from adding up.
    std::this_thread::sleep_until(next);
  }
  close(fd);
}

// The burst must hold at least one sample, since feed() takes an empty one to mean that none
// waits. Clearing burst_at_ first keeps an earlier burst's time from ending the wait.
std::chrono::steady_clock::time_point VirtualMicrophone::inject(std::vector<std::int16_t> burst) {
  std::unique_lock lock(mutex_);
  burst_at_.reset();
  burst_ = std::move(burst);
  injected_.wait(lock, [&] { return burst_at_.has_value() || stop_.load(); });
  return burst_at_.value_or(std::chrono::steady_clock::now());
}

VirtualMicrophone::~VirtualMicrophone() {
  stop_.store(true);
  // Joined before the unload, so the feeder has closed its end while the server still reads;
  // writing to a FIFO without a reader raises SIGPIPE.
  if (feeder_.joinable()) feeder_.join();
  if (!module_.empty()) capture("pactl unload-module " + module_ + " 2>&1");
}

namespace {

// The caller's options for sanitizer `name` with `extra` after them (the later ones win).
std::string sanitizer_options(const char* name, const std::string& extra) {
  const char* given = std::getenv(name);
  // An unset or empty variable gives `extra` alone, with no leading colon.
  return given && *given ? std::string(given) + ":" + extra : extra;
}

}  // namespace

// The shell receives the app's path as $0 and execs it, so the app takes the shell's place and its
// exit status is what dbus-run-session passes on.
App::App(const fs::path& home, const fs::path& log)
    : App(home, log,
          {"dbus-run-session", "--", "sh", "-c",
           "printf %s quillon-e2e | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; exec \"$0\"",
           QUILLON_TEST_APP},
          {}) {}

App::App(const fs::path& home, const fs::path& log, const std::string& session_bus)
    : App(home, log, {QUILLON_TEST_APP}, {"DBUS_SESSION_BUS_ADDRESS=" + session_bus}) {}

App::App(const fs::path& home, const fs::path& log, const std::vector<std::string>& argv,
         const std::vector<std::string>& bus_env)
    : hook_(home / "hook") {
  // Made before the child starts, which is told of it through its environment.
  fs::create_directories(hook_);
  std::vector<std::string> env{"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
                               "XDG_DATA_HOME=" + (home / "data").string(),
                               "XDG_CACHE_HOME=" + (home / "cache").string(),
                               "QUILLON_TEST_HOOK_DIR=" + hook_.string(),
                               // GTK, fontconfig and WebKit keep process-lifetime allocations that a
                               // normal exit leaves to the system; the engine's own tests check leaks.
                               // Other sanitizer options of the caller (the soak's) are kept.
                               "ASAN_OPTIONS=" + sanitizer_options("ASAN_OPTIONS", "detect_leaks=0"),
                               "UBSAN_OPTIONS=" + sanitizer_options("UBSAN_OPTIONS", "print_stacktrace=1")};
  env.insert(env.end(), bus_env.begin(), bus_env.end());
  child_ = std::make_unique<Child>(argv, home, env, log);
}

App::Answer App::run(const std::string& body, std::chrono::milliseconds limit) {
  // A number is never reused, so a late reply to a call that timed out cannot be taken for a later
  // call's answer.
  const unsigned index = next_++;
  const fs::path script = hook_ / (std::to_string(index) + ".js");
  const fs::path aside = hook_ / (std::to_string(index) + ".js.tmp");
  const fs::path reply = hook_ / (std::to_string(index) + ".json");
  // The temporary stream closes at the end of this statement, so the script is complete before the
  // rename, which is atomic within one directory. No half-written .js file can be seen.
  std::ofstream(aside, std::ios::binary) << body;
  fs::rename(aside, script);
  Answer answer;
  // The second exists() accepts a reply left by an app that ended right after writing it.
  if (!wait_for([&] { return fs::exists(reply) || !child_->running(); }, limit) || !fs::exists(reply)) {
    answer.error = child_->running() ? "no answer in time" : "the app has ended";
    return answer;
  }
  std::ifstream in(reply, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  const auto parsed = nlohmann::json::parse(text.str(), nullptr, false);
  answer.ok = parsed.value("ok", false);
  answer.value = parsed.contains("value") ? parsed["value"] : nlohmann::json();
  answer.error = parsed.value("error", std::string());
  return answer;
}

namespace {

// Events as the page receives them (with the page's clock), and user-like input: React sees the
// same events a user's typing and clicking make.
constexpr const char* kHelpers = R"js(
  if (!window.__quillonEvent || !document.querySelector('button.api-btn')) return false;
  if (window.__e2e) return true;
  const deliver = window.__quillonEvent;
  const e2e = { events: [] };
  window.__quillonEvent = (message) => {
    e2e.events.push({ ...message, t: performance.now() });
    return deliver(message);
  };
  e2e.find = (selector) => {
    const element = document.querySelector(selector);
    if (!element) throw new Error('nothing matches ' + selector);
    return element;
  };
  e2e.click = (selector) => e2e.find(selector).click();
  e2e.setValue = (selector, value, eventName) => {
    const element = e2e.find(selector);
    const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(element), 'value').set;
    setter.call(element, value);
    element.dispatchEvent(new Event(eventName, { bubbles: true }));
  };
  e2e.invoke = (command, args) =>
    window.webkit.messageHandlers.bridge.postMessage({ kind: 'invoke', command, args });
  e2e.states = () => e2e.events.filter((m) => m.event === 'engine-state').map((m) => m.payload);
  e2e.errors = () => e2e.events.filter((m) => m.event === 'engine-error').map((m) => m.payload);
  e2e.history = () => Array.from(document.querySelectorAll('.history-text-scroll .history-item'))
      .map((item) => (item.querySelector('.sentence-text')?.textContent ?? '').trim())
      .filter((text) => text !== '');
  e2e.typing = () => document.querySelectorAll('.history-text-scroll .history-item.typing').length;
  e2e.status = () => document.querySelector('.status-value')?.textContent ?? null;
  e2e.levels = () => e2e.events.filter((m) => m.event === 'audio-level').map((m) => m.payload);
  window.__e2e = e2e;
  return true;
)js";

}  // namespace

// A failed or timed-out run() leaves a null value, which is not equal to true, so callers can poll
// this. Repeating it is harmless: the script returns early once window.__e2e exists, and so wraps
// the event handler once. Events delivered before that are not recorded.
bool App::install_helpers() { return run(kHelpers, 5s).value == true; }

nlohmann::json App::page(const std::string& body) { return eval("const e2e = window.__e2e;\n" + body); }

bool App::page_until(const std::string& condition, std::chrono::milliseconds limit) {
  // Uses run() rather than eval(), so a condition that throws while the page is still changing
  // counts as not yet true instead of failing the test. The !! turns a found element into true and
  // null into false; the condition must be a single expression.
  return wait_for([&] { return run("const e2e = window.__e2e; return !!(" + condition + ");", 5s).value == true; },
                  limit);
}

std::optional<std::string> App::set_key_and_microphone(const std::string& key, const std::string& microphone) {
  const std::string picker = "select[aria-label=Microphone]";
  page("e2e.click('button.api-btn');");
  if (!page_until("document.querySelector('#options-api-key')", 5s)) return "no Options dialog";
  // dump() makes the key a quoted and escaped JavaScript literal, so quotes or backslashes in it
  // cannot break the script.
  page("e2e.setValue('#options-api-key', " + nlohmann::json(key).dump() + ", 'input');");
  page("e2e.click('.options-save-btn');");
  // The first-run settings capture an application; the user switches to the microphone.
  if (!page_until("document.querySelector('input[name=inputMode][value=Microphone]')", 10s)) {
    return "no input mode choice";
  }
  page("e2e.click('input[name=inputMode][value=Microphone]');");
  if (!page_until("document.querySelector('" + picker + "')", 10s)) return "no microphone picker";
  // Serves twice: as a condition, where find() gives undefined until the option is listed, and
  // then as the source of the value to select.
  const std::string option = "Array.from(document.querySelectorAll('" + picker + " option')).find((o) => "
                             "o.textContent.includes(" + nlohmann::json(microphone).dump() + "))";
  if (!page_until(option, 10s)) {
    return "no microphone named " + microphone + " in " + page("return e2e.find('" + picker + "').outerHTML;").dump();
  }
  page("e2e.setValue('" + picker + "', " + option + ".value, 'change');");
  return std::nullopt;
}

nlohmann::json App::eval(const std::string& body) {
  Answer answer = run(body);
  // EXPECT rather than ASSERT, whose bare return does not compile in a function that returns a
  // value.
  EXPECT_TRUE(answer.ok) << answer.error << "\nin:\n" << body;
  return answer.value;
}

}  // namespace quillon::e2e
