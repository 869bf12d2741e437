#include "desktop/native/account/libsecret_backend.hpp"

#include <libsecret/secret.h>

#include <gio/gio.h>

#include <memory>
#include <string>

namespace quillon {
namespace {

// Items of every secure setting: the service name and the setting's key.
const SecretSchema* schema() {
  static const SecretSchema kSchema = {
      "com.quillon.lexaro.SecureSetting",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &kSchema;
}

struct ErrorDeleter {
  void operator()(GError* error) const noexcept { g_error_free(error); }
};
struct ValueDeleter {
  void operator()(SecretValue* value) const noexcept { secret_value_unref(value); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorDeleter>;
using ValuePtr = std::unique_ptr<SecretValue, ValueDeleter>;

constexpr const char* kNoEntry = "No matching entry found in secure storage";

std::string reason(const ErrorPtr& error) {
  return error && error->message != nullptr ? error->message : "unknown Secret Service error";
}

// A GCancellable that `cancel` cancels, for the length of one call.
class CancelScope {
 public:
  explicit CancelScope(CallCancel& cancel) : cancel_(cancel), cancellable_(g_cancellable_new()) {
    GCancellable* cancellable = cancellable_;
    cancel_.set_hook([cancellable] { g_cancellable_cancel(cancellable); });
  }
  ~CancelScope() {
    cancel_.clear_hook();
    g_object_unref(cancellable_);
  }
  CancelScope(const CancelScope&) = delete;
  CancelScope& operator=(const CancelScope&) = delete;
  [[nodiscard]] GCancellable* get() const { return cancellable_; }

 private:
  CallCancel& cancel_;
  GCancellable* cancellable_;
};

class LibsecretCalls final : public SecretServiceCalls {
 public:
  Status probe(CallCancel& cancel) override {
    CancelScope scope(cancel);
    GError* raw_error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, scope.get(), &raw_error);
    if (bus == nullptr) return Error{reason(ErrorPtr(raw_error))};
    // Any object answers a ping (the bus libraries do it themselves), and the bus starts an
    // activatable service for it.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.DBus.Peer",
        "Ping", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, scope.get(), &raw_error);
    g_object_unref(bus);
    if (reply == nullptr) return Error{reason(ErrorPtr(raw_error))};
    g_variant_unref(reply);
    return {};
  }

  Result<SecretBytes> lookup(std::string_view service, std::string_view account,
                             CallCancel& cancel) override {
    CancelScope scope(cancel);
    const std::string service_text(service);
    const std::string account_text(account);
    GError* raw_error = nullptr;
    ValuePtr value(secret_password_lookup_binary_sync(schema(), scope.get(), &raw_error,
                                                      "service", service_text.c_str(),
                                                      "account", account_text.c_str(), nullptr));
    ErrorPtr error(raw_error);
    if (error) return Error{reason(error)};
    if (!value) return Error{kNoEntry};
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return SecretBytes(std::string_view(bytes, length));
  }

  Status store(std::string_view service, std::string_view account, std::string_view value,
               CallCancel& cancel) override {
    CancelScope scope(cancel);
    const std::string service_text(service);
    const std::string account_text(account);
    const std::string label = service_text + " " + account_text;
    ValuePtr secret(
        secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain"));
    GError* raw_error = nullptr;
    const gboolean stored = secret_password_store_binary_sync(
        schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.get(), scope.get(),
        &raw_error, "service", service_text.c_str(), "account", account_text.c_str(), nullptr);
    ErrorPtr error(raw_error);
    if (error) return Error{reason(error)};
    if (!stored) return fail("the Secret Service did not store the item");
    return {};
  }

  Status remove(std::string_view service, std::string_view account,
                CallCancel& cancel) override {
    CancelScope scope(cancel);
    const std::string service_text(service);
    const std::string account_text(account);
    GError* raw_error = nullptr;
    const gboolean removed = secret_password_clear_sync(
        schema(), scope.get(), &raw_error, "service", service_text.c_str(), "account",
        account_text.c_str(), nullptr);
    ErrorPtr error(raw_error);
    if (error) return Error{reason(error)};
    if (!removed) return Error{kNoEntry};
    return {};
  }
};

// What this process has learnt about its Secret Service.
std::shared_ptr<SecretServiceMemory> memory_of_this_run() {
  static const auto memory = std::make_shared<SecretServiceMemory>();
  return memory;
}

}  // namespace

LibsecretBackend::LibsecretBackend()
    : BoundedSecretBackend(std::make_shared<LibsecretCalls>(), memory_of_this_run(),
                           kSecretServiceCallLimit) {}

}  // namespace quillon
