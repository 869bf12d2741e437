// A desktop's keyring, as a person meets it: a private session bus with a gnome-keyring daemon,
// either with a login keyring holding secure settings and locked (its unlock prompt asks for the
// password), or with no keyring at all (a save makes the keyring ask for a new one's password).
// The keyring's prompts (gcr-prompter, started by the bus) show on the test's X display
// (DISPLAY), where the test answers them as the person would. Needs dbus-daemon,
// gnome-keyring-daemon, secret-tool, gdbus and xdotool; everything lives in a throw-away folder.
#pragma once

#include "tests/support/child_process.hpp"

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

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
    auto keyring = std::unique_ptr<DesktopKeyring>(new DesktopKeyring(std::move(password)));
    if (!keyring->start(true)) return keyring;
    keyring->collection_ = keyring->default_collection();
    if (keyring->collection_.find("/collection/") == std::string::npos) return keyring;
    for (const Entry& e : entries) {
      keyring->in_env("printf %s '" + e.value + "' | secret-tool store --label=test xdg:schema "
                      "com.quillon.lexaro.SecureSetting service '" + e.service + "' account '" + e.key + "'");
    }
    keyring->lock();
    keyring->ready_ = keyring->locked();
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
  // Where the daemon keeps its keyring files.
  [[nodiscard]] std::filesystem::path keyrings_dir() const { return dir_ / "data" / "keyrings"; }

  void lock() {
    in_env("gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets --method "
           "org.freedesktop.Secret.Service.Lock \"['" + collection_ + "']\" >/dev/null 2>&1");
  }
  [[nodiscard]] bool locked() {
    return in_env("gdbus call --session --dest org.freedesktop.secrets --object-path " + collection_ +
                  " --method org.freedesktop.DBus.Properties.Get org.freedesktop.Secret.Collection Locked")
               .find("true") != std::string::npos;
  }
  // The object path the default alias names ("/": none).
  [[nodiscard]] std::string default_collection() const {
    std::string path = in_env(
        "gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets "
        "--method org.freedesktop.Secret.Service.ReadAlias default | sed -E \"s/.*'(.*)'.*/\\1/\"");
    while (!path.empty() && path.back() == '\n') path.pop_back();
    return path;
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
};

}  // namespace quillon::test
