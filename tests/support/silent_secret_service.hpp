// A private session bus on which the Secret Service's name belongs to a connection that never
// answers: every call to it is dropped, as with a hung keyring daemon or an activated one that
// never starts, so a caller waits for its own time limit. Nothing else on the bus can be
// started. Needs dbus-daemon; everything lives in a throw-away folder.
#pragma once

#include "tests/support/child_process.hpp"

#include <gio/gio.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace quillon::test {

class SilentSecretService {
 public:
  SilentSecretService() {
    char pattern[] = "/tmp/quillon-silent-bus-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return;
    dir_ = pattern;
    const std::filesystem::path socket = dir_ / "bus";
    std::ofstream(dir_ / "bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n  <type>session</type>\n  <listen>unix:path="
        << socket.string()
        << "</listen>\n  <auth>EXTERNAL</auth>\n  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n  </policy>\n</busconfig>\n";
    daemon_ = std::make_unique<Child>(
        std::vector<std::string>{"dbus-daemon", "--nofork", "--config-file=" + (dir_ / "bus.conf").string()}, dir_,
        std::vector<std::string>{}, dir_ / "bus.log");
    if (!wait_for([&] { return std::filesystem::exists(socket) || !daemon_->running(); },
                  std::chrono::seconds(10)) ||
        !std::filesystem::exists(socket)) {
      return;
    }
    address_ = "unix:path=" + socket.string();

    GError* error = nullptr;
    owner_ = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (owner_ == nullptr) {
      g_clear_error(&error);
      return;
    }
    g_dbus_connection_add_filter(owner_, &drop_calls, nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(
        owner_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.secrets", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (reply == nullptr) {
      g_clear_error(&error);
      return;
    }
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    ready_ = result == 1;  // the primary owner
  }

  ~SilentSecretService() {
    if (owner_ != nullptr) {
      g_dbus_connection_close_sync(owner_, nullptr, nullptr);
      g_object_unref(owner_);
    }
    daemon_.reset();
    if (!dir_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
    }
  }
  SilentSecretService(const SilentSecretService&) = delete;
  SilentSecretService& operator=(const SilentSecretService&) = delete;

  // True once the bus runs and the name is owned.
  [[nodiscard]] bool ready() const { return ready_; }
  // The bus's address, for DBUS_SESSION_BUS_ADDRESS.
  [[nodiscard]] const std::string& address() const { return address_; }

 private:
  // Every call that reaches the owner is dropped: no reply and no error ever goes back.
  static GDBusMessage* drop_calls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
    if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
      g_object_unref(message);
      return nullptr;
    }
    return message;
  }

  std::filesystem::path dir_;
  std::unique_ptr<Child> daemon_;
  std::string address_;
  GDBusConnection* owner_ = nullptr;
  bool ready_ = false;
};

}  // namespace quillon::test
