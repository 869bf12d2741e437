// A desktop's keyring, as a person meets it: a private session bus with a gnome-keyring daemon,
// either with a login keyring holding secure settings, unlocked or locked (its unlock prompt asks
// for the password), or with no keyring at all (a save makes the keyring ask for a new one's
// password). The keyring's prompts (gcr-prompter, started by the bus) show on the test's X
// display (DISPLAY), where the test answers them as the person would. The daemon's main loop can
// be stopped while its other threads run on, as a daemon whose main loop hangs. Needs dbus-daemon,
// gnome-keyring-daemon, secret-tool, gdbus and xdotool; everything lives in a throw-away folder.
// Tests that use it link quillon::test_desktop_keyring.
#pragma once

#include "tests/support/child_process.hpp"

#include <stdlib.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#ifndef QUILLON_STOP_THREAD
#error "QUILLON_STOP_THREAD names the helper that stops one thread (link quillon::test_desktop_keyring)"
#endif

namespace quillon::test {

class DesktopKeyring {
 public:
  // One secure setting: the value stored under `key` of `service`.
  struct Entry {
    std::string service;
    std::string key;
    std::string value;
  };

  // A login keyring made with `password`, holding `entries`, then locked.
  static std::unique_ptr<DesktopKeyring> locked(const std::vector<Entry>& entries,
                                                std::string password = "quillon-keyring") {
    auto keyring = login_keyring(entries, std::move(password));
    if (keyring->collection_.empty()) return keyring;
    keyring->lock();
    keyring->ready_ = keyring->locked();
    return keyring;
  }

  // A login keyring made with `password`, holding `entries`, left unlocked: reads need no prompt.
  static std::unique_ptr<DesktopKeyring> unlocked(const std::vector<Entry>& entries,
                                                  std::string password = "quillon-keyring") {
    auto keyring = login_keyring(entries, std::move(password));
    if (keyring->collection_.empty()) return keyring;
    bool stored = true;
    for (const Entry& e : entries) stored = stored && keyring->lookup(e) == e.value;
    keyring->ready_ = stored && keyring->locked_property().find("false") != std::string::npos;
    return keyring;
  }

  // No keyring at all, as before a person's first one: the daemon runs without a password on an
  // empty data folder. `password` is what the person gives a new keyring.
  static std::unique_ptr<DesktopKeyring> none(std::string password = "quillon-keyring") {
    auto keyring = std::unique_ptr<DesktopKeyring>(new DesktopKeyring(std::move(password)));
    if (!keyring->start(false)) return keyring;
    keyring->ready_ = keyring->default_collection() == "/";
    return keyring;
  }

  ~DesktopKeyring() {
    // A stopped daemon is let go first: while the helper traces its main thread, the daemon's
    // end is reported to the helper, and waiting for it here would hang.
    if (auto held = holding_.lock()) held->helper.reset();
    daemon_.reset();
    bus_.reset();  // its group: the prompter it started too
    if (!dir_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
    }
  }
  DesktopKeyring(const DesktopKeyring&) = delete;
  DesktopKeyring& operator=(const DesktopKeyring&) = delete;

  // True once the bus and the daemon run and the keyring is as asked for.
  [[nodiscard]] bool ready() const { return ready_; }
  [[nodiscard]] const std::string& address() const { return address_; }
  [[nodiscard]] const std::string& password() const { return password_; }
  [[nodiscard]] bool daemon_running() { return daemon_ && daemon_->running(); }
  // The daemon's process id, which is also its main thread's id (-1 when it never started).
  [[nodiscard]] pid_t daemon_pid() const { return daemon_ ? daemon_->pid() : -1; }
  // Where the daemon keeps its keyring files.
  [[nodiscard]] std::filesystem::path keyrings_dir() const { return dir_ / "data" / "keyrings"; }

  void lock() {
    in_env("gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets --method "
           "org.freedesktop.Secret.Service.Lock \"['" + collection_ + "']\" >/dev/null 2>&1");
  }
  [[nodiscard]] bool locked() const { return locked_property().find("true") != std::string::npos; }
  // The object path the default alias names ("/": none).
  [[nodiscard]] std::string default_collection() const {
    std::string path = in_env(
        "gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets "
        "--method org.freedesktop.Secret.Service.ReadAlias default | sed -E \"s/.*'(.*)'.*/\\1/\"");
    while (!path.empty() && path.back() == '\n') path.pop_back();
    return path;
  }

 private:
  // The helper that holds the daemon's main thread stopped; shared by a MainLoopStop and the
  // keyring, whichever lets it go first.
  struct Held {
    std::unique_ptr<Child> helper;
  };

 public:
  // While it lives, the daemon's main thread is stopped and its other threads run on: every
  // Secret Service call and property read, which its main loop answers, goes unanswered, while
  // GDBus's worker thread still answers Peer.Ping. The thread runs again once this goes or
  // resume() is called; the keyring lets it go too before it stops the daemon. One at a time.
  class MainLoopStop {
   public:
    ~MainLoopStop() { resume(); }
    MainLoopStop(const MainLoopStop&) = delete;
    MainLoopStop& operator=(const MainLoopStop&) = delete;

    // True while the thread is held stopped.
    [[nodiscard]] bool stopped() const { return held_->helper != nullptr; }
    // Why the thread could not be stopped ("" once it is).
    [[nodiscard]] const std::string& problem() const { return problem_; }
    // Ends the helper (killed and reaped), whereupon the kernel detaches it and the thread runs.
    void resume() { held_->helper.reset(); }

   private:
    friend class DesktopKeyring;
    MainLoopStop() = default;

    std::shared_ptr<Held> held_ = std::make_shared<Held>();
    std::string problem_;
  };

  // Stops the daemon's main thread; returns once it is stopped (stopped()), or with problem().
  [[nodiscard]] std::unique_ptr<MainLoopStop> stop_main_loop() {
    auto stop = std::unique_ptr<MainLoopStop>(new MainLoopStop());
    if (!daemon_running()) {
      stop->problem_ = "the keyring daemon is not running";
      return stop;
    }
    const pid_t pid = daemon_pid();
    const std::filesystem::path report = dir_ / ("stop-" + std::to_string(stops_++) + ".log");
    auto helper = std::make_unique<Child>(std::vector<std::string>{QUILLON_STOP_THREAD, std::to_string(pid)}, dir_,
                                          std::vector<std::string>{}, report);
    const std::string said = "stopped " + std::to_string(pid);
    wait_for([&] { return read_file(report).find(said) != std::string::npos || !helper->running(); },
             std::chrono::seconds(10));
    // 't': stopped by its tracer, which is what the helper's report says.
    if (read_file(report).find(said) == std::string::npos || !helper->running() || thread_state(pid) != 't') {
      stop->problem_ = "the daemon's main thread (" + std::to_string(pid) + ") was not stopped: " + read_file(report) +
                       " (thread state '" + std::string(1, thread_state(pid)) + "')";
      return stop;
    }
    stop->held_->helper = std::move(helper);
    holding_ = stop->held_;
    return stop;
  }

  // A keyring prompt on the display, or "" when none shows.
  static std::string prompt_window() {
    std::string id = capture("xdotool search --onlyvisible --class gcr-prompter 2>/dev/null | head -n 1");
    while (!id.empty() && id.back() == '\n') id.pop_back();
    return id;
  }
  // The person types the password and presses Return, or presses Escape (dismissed).
  void answer_unlock_prompt(const std::string& window, bool type_password) const {
    if (type_password) {
      capture("xdotool windowfocus --sync " + window + " type --delay 20 '" + password_ + "' 2>&1");
      capture("xdotool key --window " + window + " Return 2>&1");
    } else {
      capture("xdotool windowfocus --sync " + window + " key Escape 2>&1");
    }
  }
  // The person gives the new keyring its password (typed twice: Tab between, Return after), or
  // presses Escape (dismissed).
  void answer_new_keyring_prompt(const std::string& window, bool type_password) const {
    if (!type_password) {
      answer_unlock_prompt(window, false);
      return;
    }
    capture("xdotool windowfocus --sync " + window + " type --delay 20 '" + password_ + "' 2>&1");
    capture("xdotool key --window " + window + " Tab 2>&1");
    capture("xdotool type --window " + window + " --delay 20 '" + password_ + "' 2>&1");
    capture("xdotool key --window " + window + " Return 2>&1");
  }

 private:
  explicit DesktopKeyring(std::string password) : password_(std::move(password)) {}

  // The daemon with a login keyring made with `password`, holding `entries`; not ready yet, and
  // with no collection when that failed.
  static std::unique_ptr<DesktopKeyring> login_keyring(const std::vector<Entry>& entries, std::string password) {
    auto keyring = std::unique_ptr<DesktopKeyring>(new DesktopKeyring(std::move(password)));
    if (!keyring->start(true)) return keyring;
    const std::string collection = keyring->default_collection();
    if (collection.find("/collection/") == std::string::npos) return keyring;
    keyring->collection_ = collection;
    keyring->store(entries);
    return keyring;
  }

  // The bus, then the daemon: unlocked with the password (which makes the login keyring), or
  // without one (no keyring at all).
  bool start(bool with_login_keyring) {
    char pattern[] = "/tmp/quillon-keyring-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return false;
    dir_ = pattern;
    for (const char* sub : {"home", "data", "run"}) std::filesystem::create_directories(dir_ / sub);
    std::filesystem::permissions(dir_ / "run", std::filesystem::perms::owner_all);
    const std::filesystem::path socket = dir_ / "bus";
    address_ = "unix:path=" + socket.string();
    env_ = {"HOME=" + (dir_ / "home").string(), "XDG_DATA_HOME=" + (dir_ / "data").string(),
            "XDG_RUNTIME_DIR=" + (dir_ / "run").string(), "DBUS_SESSION_BUS_ADDRESS=" + address_};

    // The session configuration: the bus starts the keyring's prompter when a prompt is due.
    bus_ = std::make_unique<Child>(
        std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--address=" + address_}, dir_, env_,
        dir_ / "bus.log");
    if (!wait_for([&] { return std::filesystem::exists(socket) || !bus_->running(); }, std::chrono::seconds(10)) ||
        !std::filesystem::exists(socket)) {
      return false;
    }
    std::vector<std::string> daemon;
    if (with_login_keyring) {
      std::ofstream(dir_ / "password") << password_;
      daemon = {"sh", "-c", "exec gnome-keyring-daemon --foreground --components=secrets --unlock < \"$0\"",
                (dir_ / "password").string()};
    } else {
      daemon = {"sh", "-c", "exec gnome-keyring-daemon --foreground --components=secrets </dev/null"};
    }
    daemon_ = std::make_unique<Child>(daemon, dir_, env_, dir_ / "keyring.log");
    // Asked of the bus itself, so that nothing is started by activation meanwhile.
    const bool named = wait_for(
        [&] {
          return in_env("gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
                        "--method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets")
                     .find("true") != std::string::npos ||
                 !daemon_->running();
        },
        std::chrono::seconds(10));
    return named && daemon_->running();
  }

  // gdbus's answer to a read of the login keyring's Locked property ("(<true>,)" or "(<false>,)").
  [[nodiscard]] std::string locked_property() const {
    return in_env("gdbus call --session --dest org.freedesktop.secrets --object-path " + collection_ +
                  " --method org.freedesktop.DBus.Properties.Get org.freedesktop.Secret.Collection Locked");
  }

  void store(const std::vector<Entry>& entries) {
    for (const Entry& e : entries) {
      in_env("printf %s '" + e.value + "' | secret-tool store --label=test xdg:schema "
             "com.quillon.lexaro.SecureSetting service '" + e.service + "' account '" + e.key + "'");
    }
  }
  [[nodiscard]] std::string lookup(const Entry& e) const {
    return in_env("secret-tool lookup xdg:schema com.quillon.lexaro.SecureSetting service '" + e.service +
                  "' account '" + e.key + "'");
  }

  // The scheduler's state letter of thread `tid` of process `tid` ('?' when unknown).
  static char thread_state(pid_t tid) {
    const std::string stat =
        read_file("/proc/" + std::to_string(tid) + "/task/" + std::to_string(tid) + "/stat");
    const std::size_t end = stat.rfind(')');  // the name before it may hold spaces and parentheses
    return end != std::string::npos && end + 2 < stat.size() ? stat[end + 2] : '?';
  }

  std::string in_env(const std::string& command) const {
    std::string prefix = "env";
    for (const auto& kv : env_) prefix += " '" + kv + "'";
    return capture(prefix + " sh -c '" + escape(command) + "' 2>/dev/null");
  }
  static std::string escape(const std::string& command) {
    std::string out;
    for (char c : command) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out;
  }

  std::string password_;
  std::filesystem::path dir_;
  std::string address_;
  std::vector<std::string> env_;
  std::unique_ptr<Child> bus_;
  std::unique_ptr<Child> daemon_;
  std::string collection_;
  bool ready_ = false;
  std::weak_ptr<Held> holding_;
  unsigned stops_ = 0;
};

}  // namespace quillon::test
