// KeePassXC as a desktop's Secret Service, as a person meets it: a private session bus that can
// start nothing by itself, and KeePassXC offering a database's root group over it, either
// unlocked or locked (a call that needs the entries makes KeePassXC ask for the password in its
// own dialog). The database holds the secure settings given, with the attributes the app gives
// its items. KeePassXC's window and dialogs show on the test's X display (DISPLAY), where a
// KeePassXcPerson answers them as the person would. Needs keepassxc, keepassxc-cli, dbus-daemon,
// gdbus and xdotool; everything lives in a throw-away folder and nothing is left running.
//
// What KeePassXC does (2.7.4): CreateItem always hands back a prompt, which stores the entry when
// it is shown (no dialog for a new entry or one the caller made; an access request for one it was
// never granted); Item.Delete hands back a prompt too. A search on a locked database is held until
// the person answers the unlock dialog. A process it has not seen gets each existing entry only
// after an access request.
#pragma once

#include "tests/support/child_process.hpp"

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace quillon::test {

class KeePassXcKeyring {
 public:
  // One secure setting: the value stored under `key` of `service`.
  struct Entry {
    std::string service;
    std::string key;
    std::string value;
  };

  // The tools this needs are installed.
  static bool available() {
    return capture("for t in keepassxc keepassxc-cli dbus-daemon gdbus xdotool; do command -v $t >/dev/null || "
                   "echo missing; done")
        .empty();
  }

  // KeePassXC with a database holding `entries`, already unlocked with `password`.
  static std::unique_ptr<KeePassXcKeyring> unlocked(const std::vector<Entry>& entries,
                                                    std::string password = "quillon-keepassxc") {
    auto keyring = std::unique_ptr<KeePassXcKeyring>(new KeePassXcKeyring(std::move(password)));
    keyring->ready_ = keyring->start(entries, false);
    return keyring;
  }

  // KeePassXC with a database holding `entries`, locked: it asks for `password` when a call
  // needs the entries.
  static std::unique_ptr<KeePassXcKeyring> locked(const std::vector<Entry>& entries,
                                                  std::string password = "quillon-keepassxc") {
    auto keyring = std::unique_ptr<KeePassXcKeyring>(new KeePassXcKeyring(std::move(password)));
    keyring->ready_ = keyring->start(entries, true);
    return keyring;
  }

  ~KeePassXcKeyring() {
    if (keepassxc_) {
      // It ignores SIGTERM while one of its dialogs is open: the group is killed once this wait is
      // over (Child's destructor).
      ::kill(keepassxc_->pid(), SIGTERM);
      keepassxc_->wait(std::chrono::milliseconds(1000));
      keepassxc_.reset();
    }
    bus_.reset();
    if (!dir_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
    }
  }
  KeePassXcKeyring(const KeePassXcKeyring&) = delete;
  KeePassXcKeyring& operator=(const KeePassXcKeyring&) = delete;

  // True once the bus and KeePassXC run, KeePassXC offers the database as the default collection
  // and it is locked or unlocked as asked for.
  [[nodiscard]] bool ready() const { return ready_; }
  // What went wrong when not ready().
  [[nodiscard]] const std::string& problem() const { return problem_; }
  [[nodiscard]] const std::string& address() const { return address_; }
  [[nodiscard]] const std::string& password() const { return password_; }
  [[nodiscard]] bool running() { return keepassxc_ && keepassxc_->running(); }
  // The database's collection (the default alias names it).
  [[nodiscard]] const std::string& collection() const { return collection_; }

  [[nodiscard]] bool locked() const {
    return in_env("gdbus call --session --dest org.freedesktop.secrets --object-path " + collection_ +
                  " --method org.freedesktop.DBus.Properties.Get org.freedesktop.Secret.Collection Locked")
               .find("true") != std::string::npos;
  }

  // The entries in the database file, as KeePassXC last saved it (it saves after each change):
  // "Title" for an entry of the root group, "Recycle Bin/Title" for a deleted one.
  [[nodiscard]] std::vector<std::string> entries_on_disk() const {
    std::vector<std::string> entries;
    std::istringstream lines(cli("ls -q -R -f"));
    for (std::string line; std::getline(lines, line);) {
      // Groups end in '/'; an empty group is listed as "[empty]".
      if (!line.empty() && line.back() != '/' && line.find("[empty]") == std::string::npos) entries.push_back(line);
    }
    return entries;
  }
  // The value of the entry titled `title` in the database file, or nothing when there is none.
  [[nodiscard]] std::optional<std::string> value_on_disk(const std::string& title) const {
    const std::string out = cli("show -q -s -a Password", "'" + escape(title) + "'");
    if (out.empty()) return std::nullopt;
    return out.back() == '\n' ? out.substr(0, out.size() - 1) : out;
  }

  // KeePassXC's dialogs on the display, by the start of their title; "" when none shows.
  static std::string unlock_dialog() { return visible("^Unlock Database - KeePassXC"); }
  static std::string access_dialog() { return visible("^KeePassXC - +Access Request"); }

  // The person types the password and presses Return, or presses Escape (dismissed).
  void answer_unlock_dialog(const std::string& window, bool type_password) const {
    if (type_password) {
      capture("xdotool windowfocus --sync " + window + " type --delay 20 '" + escape(password_) + "' 2>&1");
      capture("xdotool key --window " + window + " Return 2>&1");
    } else {
      capture("xdotool windowfocus --sync " + window + " key Escape 2>&1");
    }
  }
  // The person allows the access request (Return is "Allow Selected"), or presses Escape.
  static void answer_access_dialog(const std::string& window, bool allow) {
    capture("xdotool windowfocus --sync " + window + " key " + (allow ? "Return" : "Escape") + " 2>&1");
  }

 private:
  explicit KeePassXcKeyring(std::string password) : password_(std::move(password)) {}

  bool start(const std::vector<Entry>& entries, bool lock) {
    char pattern[] = "/tmp/quillon-keepassxc-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return failed("no throw-away folder");
    dir_ = pattern;
    for (const char* sub : {"home", "config/keepassxc", "data", "cache", "state", "run", "tmp", "services"}) {
      std::filesystem::create_directories(dir_ / sub);
    }
    std::filesystem::permissions(dir_ / "run", std::filesystem::perms::owner_all);
    database_ = dir_ / "Passwords.kdbx";
    const std::filesystem::path socket = dir_ / "bus";
    address_ = "unix:path=" + socket.string();
    // Its own TMPDIR: KeePassXC keeps its single-instance lock there, and a second KeePassXC
    // anywhere on the machine would otherwise hand over to the first and exit.
    env_ = {"HOME=" + (dir_ / "home").string(),         "XDG_CONFIG_HOME=" + (dir_ / "config").string(),
            "XDG_DATA_HOME=" + (dir_ / "data").string(),  "XDG_CACHE_HOME=" + (dir_ / "cache").string(),
            "XDG_STATE_HOME=" + (dir_ / "state").string(), "XDG_RUNTIME_DIR=" + (dir_ / "run").string(),
            "TMPDIR=" + (dir_ / "tmp").string(),          "DBUS_SESSION_BUS_ADDRESS=" + address_,
            "QT_QPA_PLATFORM=xcb"};

    write_database_xml(entries);
    std::ofstream(dir_ / "password") << password_ << '\n';
    // import asks for the new password twice.
    in_env("{ cat '" + escape((dir_ / "password").string()) + "'; cat '" + escape((dir_ / "password").string()) +
           "'; } | keepassxc-cli import -q -p -t 100 '" + escape((dir_ / "db.xml").string()) + "' '" +
           escape(database_.string()) + "' >/dev/null 2>&1");
    if (!std::filesystem::exists(database_)) return failed("keepassxc-cli import made no database");

    // A bus whose only service folder is empty: no call to the Secret Service's name can start
    // another keyring (gnome-keyring) before KeePassXC owns it.
    std::ofstream(dir_ / "bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n  <type>session</type>\n  <listen>unix:path="
        << socket.string() << "</listen>\n  <servicedir>" << (dir_ / "services").string()
        << "</servicedir>\n  <auth>EXTERNAL</auth>\n  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n  </policy>\n</busconfig>\n";
    bus_ = std::make_unique<Child>(
        std::vector<std::string>{"dbus-daemon", "--nofork", "--config-file=" + (dir_ / "bus.conf").string()}, dir_,
        env_, dir_ / "bus.log");
    if (!wait_for([&] { return std::filesystem::exists(socket) || !bus_->running(); }, std::chrono::seconds(10)) ||
        !std::filesystem::exists(socket)) {
      return failed("the private bus did not start");
    }

    // Written before every start: KeePassXC turns the integration off here when it cannot take
    // the Secret Service's name.
    std::ofstream(dir_ / "config" / "keepassxc" / "keepassxc.ini")
        << "[FdoSecrets]\nEnabled=true\nShowNotification=false\n";
    std::vector<std::string> argv =
        lock ? std::vector<std::string>{"sh", "-c", "exec keepassxc \"$0\" </dev/null", database_.string()}
             : std::vector<std::string>{"sh", "-c", "exec keepassxc --pw-stdin \"$0\" <\"$1\"", database_.string(),
                                        (dir_ / "password").string()};
    keepassxc_ = std::make_unique<Child>(argv, dir_, env_, dir_ / "keepassxc.log");
    // Asked of the bus itself, so that nothing is started by activation meanwhile.
    const bool named = wait_for(
        [&] {
          return in_env("gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
                        "--method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets")
                     .find("true") != std::string::npos ||
                 !keepassxc_->running();
        },
        std::chrono::seconds(30));
    if (!named || !keepassxc_->running()) return failed("KeePassXC did not take the Secret Service's name");

    collection_ = in_env(
        "gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets "
        "--method org.freedesktop.Secret.Service.ReadAlias default | sed -E \"s/.*'(.*)'.*/\\1/\"");
    while (!collection_.empty() && collection_.back() == '\n') collection_.pop_back();
    if (collection_.find("/collection/") == std::string::npos) {
      return failed("KeePassXC offers no default collection: '" + collection_ + "'");
    }
    // Started with the password, the database is unlocked a moment after the name is taken.
    if (!wait_for([&] { return locked() == lock; }, std::chrono::seconds(30))) {
      return failed(std::string("the database is not ") + (lock ? "locked" : "unlocked"));
    }
    return true;
  }

  bool failed(std::string problem) {
    problem_ = std::move(problem);
    return false;
  }

  // A KeePass XML file: the entries in the root group, which the database's custom data offers
  // over the Secret Service. Each entry as the app's items are made: the label as title, the
  // value as password, the item attributes as the entry's own attributes.
  void write_database_xml(const std::vector<Entry>& entries) const {
    std::ofstream xml(dir_ / "db.xml");
    const std::string root = random_uuid();
    xml << "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<KeePassFile>\n <Meta>\n"
           "  <Generator>quillon-tests</Generator>\n  <DatabaseName>Passwords</DatabaseName>\n"
           "  <RecycleBinEnabled>True</RecycleBinEnabled>\n  <CustomData>\n"
           "   <Item><Key>FDO_SECRETS_EXPOSED_GROUP</Key><Value>{"
        << uuid_text(root) << "}</Value></Item>\n  </CustomData>\n </Meta>\n <Root>\n  <Group>\n   <UUID>"
        << base64(root) << "</UUID>\n   <Name>Passwords</Name>\n";
    for (const Entry& e : entries) {
      xml << "   <Entry>\n    <UUID>" << base64(random_uuid()) << "</UUID>\n";
      const std::pair<const char*, std::string> fields[] = {
          {"Title", e.service + " " + e.key},       {"Password", e.value},
          {"xdg:schema", "com.quillon.lexaro.SecureSetting"}, {"service", e.service},
          {"account", e.key}};
      for (const auto& [name, value] : fields) {
        xml << "    <String><Key>" << xml_text(name) << "</Key><Value>" << xml_text(value) << "</Value></String>\n";
      }
      xml << "   </Entry>\n";
    }
    xml << "  </Group>\n </Root>\n</KeePassFile>\n";
  }

  static std::string random_uuid() {
    std::random_device random;
    std::string bytes(16, '\0');
    for (char& b : bytes) b = static_cast<char>(random() & 0xff);
    return bytes;
  }
  static std::string uuid_text(const std::string& bytes) {
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
      out += hex[(static_cast<unsigned char>(bytes[i]) >> 4) & 0xf];
      out += hex[static_cast<unsigned char>(bytes[i]) & 0xf];
    }
    return out;
  }
  static std::string base64(const std::string& bytes) {
    static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
      unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
      if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
      if (i + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 2]);
      out += table[(v >> 18) & 63];
      out += table[(v >> 12) & 63];
      out += i + 1 < bytes.size() ? table[(v >> 6) & 63] : '=';
      out += i + 2 < bytes.size() ? table[v & 63] : '=';
    }
    return out;
  }
  static std::string xml_text(const std::string& text) {
    std::string out;
    for (char c : text) {
      switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
      }
    }
    return out;
  }

  // keepassxc-cli on the database file, the password on its standard input.
  std::string cli(const std::string& command, const std::string& after = {}) const {
    return in_env("keepassxc-cli " + command + " '" + escape(database_.string()) + "' " + after + " <'" +
                  escape((dir_ / "password").string()) + "'");
  }

  static std::string visible(const std::string& name) {
    std::string id = capture("xdotool search --onlyvisible --name '" + name + "' 2>/dev/null | head -n 1");
    while (!id.empty() && id.back() == '\n') id.pop_back();
    return id;
  }

  std::string in_env(const std::string& command) const {
    std::string prefix = "env";
    for (const auto& kv : env_) prefix += " '" + escape(kv) + "'";
    return capture(prefix + " sh -c '" + escape(command) + "' 2>/dev/null");
  }
  static std::string escape(const std::string& text) {
    std::string out;
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out;
  }

  std::string password_;
  std::filesystem::path dir_;
  std::filesystem::path database_;
  std::string address_;
  std::vector<std::string> env_;
  std::unique_ptr<Child> bus_;
  std::unique_ptr<Child> keepassxc_;
  std::string collection_;
  std::string problem_;
  bool ready_ = false;
};

// A person at KeePassXC's dialogs, on a thread of its own: each dialog is answered `delay` after
// it shows, the unlock dialog with the password (or Escape), an access request with Allow. Every
// dialog that showed is kept, with when it showed and when it was answered.
class KeePassXcPerson {
 public:
  enum class Kind { unlock, access };
  struct Dialog {
    Kind kind = Kind::unlock;
    std::chrono::steady_clock::time_point shown;
    std::optional<std::chrono::steady_clock::time_point> answered;
    std::optional<std::chrono::steady_clock::time_point> gone;
  };

  KeePassXcPerson(const KeePassXcKeyring& keyring, bool type_password, std::chrono::milliseconds delay)
      : keyring_(keyring), type_password_(type_password), delay_(delay), thread_([this] { run(); }) {}
  ~KeePassXcPerson() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    thread_.join();
  }
  KeePassXcPerson(const KeePassXcPerson&) = delete;
  KeePassXcPerson& operator=(const KeePassXcPerson&) = delete;

  [[nodiscard]] std::vector<Dialog> dialogs() const {
    std::lock_guard lock(mutex_);
    return dialogs_;
  }
  // How many dialogs of `kind` have shown so far.
  [[nodiscard]] std::size_t shown(Kind kind) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const Dialog& d : dialogs_) n += d.kind == kind ? 1 : 0;
    return n;
  }
 private:
  void run() {
    // The dialog of each kind that shows now: its index in dialogs_ and its window.
    struct Open {
      std::size_t index;
      std::string window;
    };
    std::optional<Open> open[2];
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (stop_) return;
      }
      for (const Kind kind : {Kind::unlock, Kind::access}) {
        const std::string window =
            kind == Kind::unlock ? KeePassXcKeyring::unlock_dialog() : KeePassXcKeyring::access_dialog();
        auto& at = open[static_cast<int>(kind)];
        const auto now = std::chrono::steady_clock::now();
        std::unique_lock lock(mutex_);
        // Another dialog: another window (each access request has its own), or the same window
        // still showing long after it was answered (KeePassXC shows its unlock dialog again in
        // the same window, which may be hidden and shown between two looks).
        if (at && (window != at->window ||
                   (dialogs_[at->index].answered && now - *dialogs_[at->index].answered > kAnswered))) {
          dialogs_[at->index].gone = now;
          at.reset();
        }
        if (window.empty()) continue;
        if (!at) {
          dialogs_.push_back({kind, now, std::nullopt, std::nullopt});
          at = Open{dialogs_.size() - 1, window};
        }
        if (!dialogs_[at->index].answered && now - dialogs_[at->index].shown >= delay_) {
          dialogs_[at->index].answered = now;
          lock.unlock();
          if (kind == Kind::unlock) {
            keyring_.answer_unlock_dialog(window, type_password_);
          } else {
            KeePassXcKeyring::answer_access_dialog(window, true);
          }
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  // How long an answered dialog may take to go away (an unlock runs the key derivation first).
  static constexpr std::chrono::seconds kAnswered{5};

  const KeePassXcKeyring& keyring_;
  const bool type_password_;
  const std::chrono::milliseconds delay_;
  mutable std::mutex mutex_;
  bool stop_ = false;
  std::vector<Dialog> dialogs_;
  std::thread thread_;
};

}  // namespace quillon::test
