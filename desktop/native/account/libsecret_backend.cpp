#include "desktop/native/account/libsecret_backend.hpp"

// The unlock by object path lives in libsecret's path API, which asks for this acknowledgement;
// it has kept its form since libsecret 0.11.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <gio/gio.h>

#include <memory>
#include <string>
#include <vector>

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
struct ObjectDeleter {
  void operator()(gpointer object) const noexcept { g_object_unref(object); }
};
struct TableDeleter {
  void operator()(GHashTable* table) const noexcept { g_hash_table_unref(table); }
};
struct ItemListDeleter {
  void operator()(GList* items) const noexcept { g_list_free_full(items, g_object_unref); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorDeleter>;
using ValuePtr = std::unique_ptr<SecretValue, ValueDeleter>;
using ServicePtr = std::unique_ptr<SecretService, ObjectDeleter>;
using CollectionPtr = std::unique_ptr<SecretCollection, ObjectDeleter>;
using TablePtr = std::unique_ptr<GHashTable, TableDeleter>;
using ItemList = std::unique_ptr<GList, ItemListDeleter>;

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

// The process's connection to the Secret Service (libsecret shares one).
Result<ServicePtr> open_service(GCancellable* cancellable) {
  GError* raw_error = nullptr;
  ServicePtr service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancellable, &raw_error));
  ErrorPtr error(raw_error);
  if (!service) return Error{reason(error)};
  return service;
}

const char* path_of(gpointer proxy) { return g_dbus_proxy_get_object_path(G_DBUS_PROXY(proxy)); }

// The items of (service, account), searched without unlocking anything: with SECRET_SEARCH_ALL
// every match, otherwise the first unlocked one or, when none is, the first locked one.
Result<ItemList> search(SecretService* secrets, std::string_view service, std::string_view account,
                        SecretSearchFlags flags, GCancellable* cancellable) {
  const std::string service_text(service);
  const std::string account_text(account);
  TablePtr attributes(secret_attributes_build(schema(), "service", service_text.c_str(), "account",
                                              account_text.c_str(), nullptr));
  GError* raw_error = nullptr;
  ItemList items(secret_service_search_sync(secrets, schema(), attributes.get(), flags,
                                            cancellable, &raw_error));
  ErrorPtr error(raw_error);
  if (error) return Error{reason(error)};
  return items;
}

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

  SecretAnswer<SecretBytes> lookup(std::string_view service, std::string_view account,
                                   CallCancel& cancel) override {
    CancelScope scope(cancel);
    auto secrets = open_service(scope.get());
    if (!secrets) return Result<SecretBytes>(std::move(secrets).take_error());
    // The value of an unlocked item comes with it.
    auto items = search(secrets->get(), service, account, SECRET_SEARCH_LOAD_SECRETS, scope.get());
    if (!items) return Result<SecretBytes>(std::move(items).take_error());
    if (!*items) return Result<SecretBytes>(Error{kNoEntry});
    auto* item = static_cast<SecretItem*>((*items)->data);
    if (secret_item_get_locked(item)) return LockedObjects{{path_of(item)}};
    ValuePtr value(secret_item_get_secret(item));
    if (!value) {
      GError* raw_error = nullptr;
      const gboolean loaded = secret_item_load_secret_sync(item, scope.get(), &raw_error);
      ErrorPtr error(raw_error);
      if (!loaded || error) return Result<SecretBytes>(Error{reason(error)});
      value.reset(secret_item_get_secret(item));
      if (!value) return Result<SecretBytes>(fail("the Secret Service gave no value"));
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return Result<SecretBytes>(SecretBytes(std::string_view(bytes, length)));
  }

  SecretAnswer<void> store(std::string_view service, std::string_view account,
                           std::string_view value, CallCancel& cancel) override {
    CancelScope scope(cancel);
    auto secrets = open_service(scope.get());
    if (!secrets) return Status(std::move(secrets).take_error());
    GError* raw_error = nullptr;
    CollectionPtr collection(secret_collection_for_alias_sync(
        secrets->get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, scope.get(), &raw_error));
    if (ErrorPtr error(raw_error); error) return Status(Error{reason(error)});
    if (collection && secret_collection_get_locked(collection.get())) {
      return LockedObjects{{path_of(collection.get())}};
    }

    const std::string service_text(service);
    const std::string account_text(account);
    const std::string label = service_text + " " + account_text;
    ValuePtr secret(
        secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain"));
    const gboolean stored = secret_password_store_binary_sync(
        schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.get(), scope.get(),
        &raw_error, "service", service_text.c_str(), "account", account_text.c_str(), nullptr);
    ErrorPtr error(raw_error);
    if (error) return Status(Error{reason(error)});
    if (!stored) return Status(fail("the Secret Service did not store the item"));
    return Status();
  }

  SecretAnswer<void> remove(std::string_view service, std::string_view account,
                            CallCancel& cancel) override {
    CancelScope scope(cancel);
    auto secrets = open_service(scope.get());
    if (!secrets) return Status(std::move(secrets).take_error());
    auto items = search(secrets->get(), service, account, SECRET_SEARCH_ALL, scope.get());
    if (!items) return Status(std::move(items).take_error());
    LockedObjects locked;
    for (GList* at = items->get(); at != nullptr; at = at->next) {
      if (secret_item_get_locked(static_cast<SecretItem*>(at->data))) {
        locked.paths.emplace_back(path_of(at->data));
      }
    }
    if (!locked.paths.empty()) return locked;
    if (!*items) return Status(Error{kNoEntry});
    for (GList* at = items->get(); at != nullptr; at = at->next) {
      GError* raw_error = nullptr;
      const gboolean removed =
          secret_item_delete_sync(static_cast<SecretItem*>(at->data), scope.get(), &raw_error);
      ErrorPtr error(raw_error);
      if (error) return Status(Error{reason(error)});
      if (!removed) return Status(fail("the Secret Service did not delete the item"));
    }
    return Status();
  }

  Result<bool> unlock(const LockedObjects& locked) override {
    // No cancellable anywhere in here: the person may take as long as they like.
    auto secrets = open_service(nullptr);
    if (!secrets) return std::move(secrets).take_error();
    std::vector<const gchar*> paths;
    paths.reserve(locked.paths.size() + 1);
    for (const std::string& path : locked.paths) paths.push_back(path.c_str());
    paths.push_back(nullptr);
    gchar** unlocked = nullptr;
    GError* raw_error = nullptr;
    const gint count = secret_service_unlock_dbus_paths_sync(secrets->get(), paths.data(), nullptr,
                                                             &unlocked, &raw_error);
    g_strfreev(unlocked);
    ErrorPtr error(raw_error);
    if (error) return Error{reason(error)};
    // A dismissed prompt unlocks nothing and is no error.
    return count > 0;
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
