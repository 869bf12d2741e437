// A desktop's locked login keyring, as a person meets it: a private session bus with a
// gnome-keyring daemon whose login collection holds one secure setting and is locked. The
// keyring's unlock prompt (gcr-prompter, started by the bus) shows on the test's X display
// (DISPLAY), where the test answers it as the person would. Needs dbus-daemon,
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

class LockedKeyring {
 public:
  // Stores `value` under the secure setting `key` of `service` in the login collection, then
  // locks the collection. `password` unlocks it.
  LockedKeyring(const std::string& service, const std::string& key, const std::string& value,
                std::string password = "quillon-keyring")
      : password_(std::move(password)) {
    char pattern[] = "/tmp/quillon-keyring-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return;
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
      return;
    }
    std::ofstream(dir_ / "password") << password_;
    daemon_ = std::make_unique<Child>(
        std::vector<std::string>{"sh", "-c",
                                 "exec gnome-keyring-daemon --foreground --components=secrets --unlock < \"$0\"",
                                 (dir_ / "password").string()},
        dir_, env_, dir_ / "keyring.log");
    // Asked of the bus itself, so that nothing is started by activation meanwhile.
    const bool named = wait_for(
        [&] {
          return in_env("gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
                        "--method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets")
                     .find("true") != std::string::npos ||
                 !daemon_->running();
        },
        std::chrono::seconds(10));
    if (!named || !daemon_->running()) return;
    collection_ = in_env(
        "gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets "
        "--method org.freedesktop.Secret.Service.ReadAlias default | sed -E \"s/.*'(.*)'.*/\\1/\"");
    while (!collection_.empty() && collection_.back() == '\n') collection_.pop_back();
    if (collection_.find("/collection/") == std::string::npos) return;
    in_env("printf %s '" + value + "' | secret-tool store --label=test xdg:schema com.quillon.lexaro.SecureSetting "
           "service '" + service + "' account '" + key + "'");
    lock();
    ready_ = locked();
  }

  ~LockedKeyring() {
    daemon_.reset();
    bus_.reset();  // its group: the prompter it started too
    if (!dir_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
    }
  }
  LockedKeyring(const LockedKeyring&) = delete;
  LockedKeyring& operator=(const LockedKeyring&) = delete;

  // True once the bus and the daemon run and the collection holds the entry, locked.
  [[nodiscard]] bool ready() const { return ready_; }
  [[nodiscard]] const std::string& address() const { return address_; }
  [[nodiscard]] const std::string& password() const { return password_; }
  [[nodiscard]] bool daemon_running() { return daemon_ && daemon_->running(); }

  void lock() {
    in_env("gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets --method "
           "org.freedesktop.Secret.Service.Lock \"['" + collection_ + "']\" >/dev/null 2>&1");
  }
  [[nodiscard]] bool locked() {
    return in_env("gdbus call --session --dest org.freedesktop.secrets --object-path " + collection_ +
                  " --method org.freedesktop.DBus.Properties.Get org.freedesktop.Secret.Collection Locked")
               .find("true") != std::string::npos;
  }

  // The keyring's unlock prompt on the display, or "" when none shows.
  static std::string prompt_window() {
    std::string id = capture("xdotool search --onlyvisible --class gcr-prompter 2>/dev/null | head -n 1");
    while (!id.empty() && id.back() == '\n') id.pop_back();
    return id;
  }
  // The person types the password and presses Return, or presses Escape (dismissed).
  void answer_prompt(const std::string& window, bool type_password) const {
    if (type_password) {
      capture("xdotool windowfocus --sync " + window + " type --delay 20 '" + password_ + "' 2>&1");
      capture("xdotool key --window " + window + " Return 2>&1");
    } else {
      capture("xdotool windowfocus --sync " + window + " key Escape 2>&1");
    }
  }

 private:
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
