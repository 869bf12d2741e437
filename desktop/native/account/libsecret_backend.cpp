#include "desktop/native/account/libsecret_backend.hpp"

// The session's object path and the encoding of values for that session live in libsecret's
// path API, which asks for this acknowledgement; it has kept its form since 0.11. The calls
// themselves are made here, on the bus, so that no library time limit cuts off a call the
// keyring holds while the person answers it.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <gio/gio.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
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
using ErrorPtr = std::unique_ptr<GError, ErrorDeleter>;
using ValuePtr = std::unique_ptr<SecretValue, ValueDeleter>;
using ServicePtr = std::unique_ptr<SecretService, ObjectDeleter>;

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

constexpr const char* kSecretsName = "org.freedesktop.secrets";
constexpr const char* kSecretsPath = "/org/freedesktop/secrets";
constexpr const char* kNoObject = "/";
// What gnome-keyring and libsecret name the default keyring they make.
constexpr const char* kDefaultKeyringLabel = "Default keyring";

struct VariantDeleter {
  void operator()(GVariant* variant) const noexcept { g_variant_unref(variant); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantDeleter>;

// Whether the Secret Service refused a call because what it touches is locked.
bool is_locked(const ErrorPtr& error) {
  if (!error) return false;
  if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) return true;
  gchar* name = g_dbus_error_get_remote_error(error.get());
  const bool locked =
      name != nullptr && std::string_view(name) == "org.freedesktop.Secret.Error.IsLocked";
  g_free(name);
  return locked;
}

// The reason of a failed method call of our own, without the D-Bus error name in front.
std::string call_reason(ErrorPtr& error) {
  if (error) g_dbus_error_strip_remote_error(error.get());
  return reason(error);
}

// A method call of the Secret Service (D-Bus, not libsecret's wrappers, which would show any
// prompt the service hands back themselves, and give up on a call after the bus's 25 s even
// while the keyring holds it for the person). No time limit of its own: the bounded store
// abandons a call that shows nothing through `cancellable`, and a call the keyring holds for
// the person waits for them. Sent with NO_AUTO_START, so that no call of ours makes the bus start
// a keyring (only the probe may, as a desktop that starts its keyring on first use expects).
VariantPtr call_on_bus(GDBusConnection* bus, const char* path, const char* interface,
                       const char* method, GVariant* parameters, const char* reply_type,
                       GCancellable* cancellable, ErrorPtr& error) {
  GError* raw_error = nullptr;
  VariantPtr reply(g_dbus_connection_call_sync(
      bus, kSecretsName, path, interface, method, parameters, G_VARIANT_TYPE(reply_type),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, G_MAXINT, cancellable, &raw_error));
  error.reset(raw_error);
  return reply;
}

VariantPtr call_secrets(SecretService* secrets, const char* path, const char* interface,
                        const char* method, GVariant* parameters, const char* reply_type,
                        GCancellable* cancellable, ErrorPtr& error) {
  return call_on_bus(g_dbus_proxy_get_connection(G_DBUS_PROXY(secrets)), path, interface, method,
                     parameters, reply_type, cancellable, error);
}

// One property of a Secret Service object, read afresh (libsecret's proxies cache theirs and
// learn of changes only through a main loop). The service's main loop answers it.
VariantPtr property(GDBusConnection* bus, const char* path, const char* interface,
                    const char* name, GCancellable* cancellable, ErrorPtr& error) {
  VariantPtr reply = call_on_bus(bus, path, "org.freedesktop.DBus.Properties", "Get",
                                 g_variant_new("(ss)", interface, name), "(v)", cancellable, error);
  if (!reply) return nullptr;
  GVariant* value = nullptr;
  g_variant_get(reply.get(), "(v)", &value);
  return VariantPtr(value);
}

// The session bus, for calls that need no Secret Service session (opening one is itself a call
// to the service, sent by libsecret without NO_AUTO_START).
struct BusDeleter {
  void operator()(GDBusConnection* bus) const noexcept { g_object_unref(bus); }
};
using BusPtr = std::unique_ptr<GDBusConnection, BusDeleter>;
Result<BusPtr> session_bus(GCancellable* cancellable) {
  GError* raw_error = nullptr;
  BusPtr bus(g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable, &raw_error));
  if (!bus) return Error{reason(ErrorPtr(raw_error))};
  return bus;
}

// Whether the collection at `path` is locked; an error when its state cannot be read.
Result<bool> collection_locked(GDBusConnection* bus, const char* path, GCancellable* cancellable) {
  ErrorPtr error;
  VariantPtr locked =
      property(bus, path, "org.freedesktop.Secret.Collection", "Locked", cancellable, error);
  if (!locked) return Error{call_reason(error)};
  if (!g_variant_is_of_type(locked.get(), G_VARIANT_TYPE_BOOLEAN)) {
    return fail("the Secret Service gave a collection's state in an unknown form");
  }
  return g_variant_get_boolean(locked.get()) != FALSE;
}

// The object paths of an "ao" value.
std::vector<std::string> paths_in(GVariant* list) {
  std::vector<std::string> paths;
  GVariantIter iter;
  g_variant_iter_init(&iter, list);
  const gchar* path = nullptr;
  while (g_variant_iter_next(&iter, "&o", &path)) paths.emplace_back(path);
  return paths;
}

// The attributes of the item of (service, account): those libsecret gives an item of the schema,
// so that its searches (and secret-tool's) find it. A floating "a{ss}" value.
GVariant* item_attributes(std::string_view service, std::string_view account) {
  const std::string service_text(service);
  const std::string account_text(account);
  GVariantBuilder attributes;
  g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
  g_variant_builder_add(&attributes, "{ss}", "xdg:schema", schema()->name);
  g_variant_builder_add(&attributes, "{ss}", "service", service_text.c_str());
  g_variant_builder_add(&attributes, "{ss}", "account", account_text.c_str());
  return g_variant_builder_end(&attributes);
}

// The items of (service, account), unlocked and locked, searched without unlocking anything.
struct Found {
  std::vector<std::string> unlocked;
  std::vector<std::string> locked;
};
Result<Found> search(SecretService* secrets, std::string_view service, std::string_view account,
                     GCancellable* cancellable) {
  ErrorPtr error;
  VariantPtr reply = call_secrets(secrets, kSecretsPath, "org.freedesktop.Secret.Service",
                                  "SearchItems",
                                  g_variant_new("(@a{ss})", item_attributes(service, account)),
                                  "(aoao)", cancellable, error);
  if (!reply) return Error{call_reason(error)};
  VariantPtr unlocked(g_variant_get_child_value(reply.get(), 0));
  VariantPtr locked(g_variant_get_child_value(reply.get(), 1));
  return Found{paths_in(unlocked.get()), paths_in(locked.get())};
}

// Waits for one prompt's Completed signal, or for the Secret Service leaving the bus.
struct PromptWait {
  bool completed = false;
  bool dismissed = false;
  bool vanished = false;

  static void on_completed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                           GVariant* parameters, gpointer data) {
    auto* wait = static_cast<PromptWait*>(data);
    gboolean dismissed = TRUE;  // an answer of another shape did not complete anything
    if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(bv)"))) {
      GVariant* result = nullptr;
      g_variant_get(parameters, "(bv)", &dismissed, &result);
      g_variant_unref(result);
    }
    wait->dismissed = dismissed != FALSE;
    wait->completed = true;
  }
  static void on_vanished(GDBusConnection*, const gchar*, gpointer data) {
    static_cast<PromptWait*>(data)->vanished = true;
  }
};

// Shows the prompt at `path` and waits for the person's answer, however long they take: true
// when it completed, false when it was dismissed. Nothing here can withdraw the prompt.
Result<bool> show_prompt(SecretService* secrets, const std::string& path) {
  GDBusConnection* bus = g_dbus_proxy_get_connection(G_DBUS_PROXY(secrets));
  // The signal comes from the service's unique name.
  gchar* owner = g_dbus_proxy_get_name_owner(G_DBUS_PROXY(secrets));
  if (owner == nullptr) return fail("the Secret Service has left the session bus");
  PromptWait wait;
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  const guint completed = g_dbus_connection_signal_subscribe(
      bus, owner, "org.freedesktop.Secret.Prompt", "Completed", path.c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, &PromptWait::on_completed, &wait, nullptr);
  const guint watch = g_bus_watch_name_on_connection(bus, owner, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                     nullptr, &PromptWait::on_vanished, &wait,
                                                     nullptr);
  g_free(owner);
  GError* raw_error = nullptr;
  // No time limit on the call either: the service may answer it only once the prompt is done.
  VariantPtr shown(g_dbus_connection_call_sync(bus, kSecretsName, path.c_str(),
                                               "org.freedesktop.Secret.Prompt", "Prompt",
                                               g_variant_new("(s)", ""), nullptr,
                                               G_DBUS_CALL_FLAGS_NO_AUTO_START, G_MAXINT, nullptr,
                                               &raw_error));
  ErrorPtr error(raw_error);
  while (shown && !wait.completed && !wait.vanished) g_main_context_iteration(context, TRUE);
  g_dbus_connection_signal_unsubscribe(bus, completed);
  g_bus_unwatch_name(watch);
  while (g_main_context_iteration(context, FALSE)) {
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);

  if (!shown) return Error{call_reason(error)};
  if (!wait.completed) {
    return fail("the Secret Service left the session bus while its prompt was open");
  }
  return !wait.dismissed;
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
        bus, kSecretsName, kSecretsPath, "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr,
        G_DBUS_CALL_FLAGS_NONE, -1, scope.get(), &raw_error);
    g_object_unref(bus);
    if (reply == nullptr) return Error{reason(ErrorPtr(raw_error))};
    g_variant_unref(reply);
    return {};
  }

  Status alive(CallCancel& cancel) override {
    CancelScope scope(cancel);
    auto bus = session_bus(scope.get());
    if (!bus) return std::move(bus).take_error();
    // GDBus answers Peer.Ping on its worker thread even while the service's main loop hangs;
    // a property is read by that main loop.
    ErrorPtr error;
    VariantPtr collections = property(bus->get(), kSecretsPath, "org.freedesktop.Secret.Service",
                                      "Collections", scope.get(), error);
    if (!collections) return Error{call_reason(error)};
    return {};
  }

  Result<KeyringLocks> locks(CallCancel& cancel) override {
    CancelScope scope(cancel);
    auto bus = session_bus(scope.get());
    if (!bus) return std::move(bus).take_error();
    ErrorPtr error;
    VariantPtr alias = call_on_bus(bus->get(), kSecretsPath, "org.freedesktop.Secret.Service",
                                   "ReadAlias", g_variant_new("(s)", SECRET_COLLECTION_DEFAULT),
                                   "(o)", scope.get(), error);
    if (!alias) return Error{call_reason(error)};
    KeyringLocks locks;
    const gchar* default_path = nullptr;
    g_variant_get(alias.get(), "(&o)", &default_path);
    if (std::string_view(default_path) != kNoObject) locks.default_collection = default_path;
    VariantPtr collections = property(bus->get(), kSecretsPath, "org.freedesktop.Secret.Service",
                                      "Collections", scope.get(), error);
    if (!collections) return Error{call_reason(error)};
    if (!g_variant_is_of_type(collections.get(), G_VARIANT_TYPE("ao"))) {
      return fail("the Secret Service gave its collections in an unknown form");
    }
    for (std::string& path : paths_in(collections.get())) {
      auto locked = collection_locked(bus->get(), path.c_str(), scope.get());
      if (!locked) return std::move(locked).take_error();
      if (*locked) locks.locked.push_back(std::move(path));
    }
    return locks;
  }

  SecretAnswer<SecretBytes> lookup(std::string_view service, std::string_view account,
                                   CallCancel& cancel) override {
    CancelScope scope(cancel);
    auto secrets = open_service(scope.get());
    if (!secrets) return Result<SecretBytes>(std::move(secrets).take_error());
    auto found = search(secrets->get(), service, account, scope.get());
    if (!found) return Result<SecretBytes>(std::move(found).take_error());
    if (found->unlocked.empty()) {
      if (found->locked.empty()) return Result<SecretBytes>(Error{kNoEntry});
      return PromptStep{PromptStep::Kind::unlock, {found->locked.front()}};
    }
    // The first unlocked item, its value encoded for this connection's session.
    const std::string& item = found->unlocked.front();
    const gchar* session = secret_service_get_session_dbus_path(secrets->get());
    if (session == nullptr) return Result<SecretBytes>(fail("the Secret Service opened no session"));
    const gchar* items[] = {item.c_str(), nullptr};
    ErrorPtr error;
    VariantPtr reply = call_secrets(secrets->get(), kSecretsPath, "org.freedesktop.Secret.Service",
                                    "GetSecrets", g_variant_new("(^aoo)", items, session),
                                    "(a{o(oayays)})", scope.get(), error);
    if (is_locked(error)) return PromptStep{PromptStep::Kind::unlock, {item}};  // locked since
    if (!reply) return Result<SecretBytes>(Error{call_reason(error)});
    VariantPtr secrets_of(g_variant_get_child_value(reply.get(), 0));
    VariantPtr encoded(
        g_variant_lookup_value(secrets_of.get(), item.c_str(), G_VARIANT_TYPE("(oayays)")));
    if (!encoded) return Result<SecretBytes>(fail("the Secret Service gave no value"));
    ValuePtr value(secret_service_decode_dbus_secret(secrets->get(), encoded.get()));
    if (!value) return Result<SecretBytes>(fail("the Secret Service's value could not be read"));
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return Result<SecretBytes>(SecretBytes(std::string_view(bytes, length)));
  }

  // Creates the item in the default collection as checked here: a locked collection, or none at
  // all, is a prompt's business and is answered as such.
  SecretAnswer<void> store(std::string_view service, std::string_view account,
                           std::string_view value, CallCancel& cancel) override {
    CancelScope scope(cancel);
    auto secrets = open_service(scope.get());
    if (!secrets) return Status(std::move(secrets).take_error());
    ErrorPtr error;
    VariantPtr alias = call_secrets(secrets->get(), kSecretsPath, "org.freedesktop.Secret.Service",
                                    "ReadAlias", g_variant_new("(s)", SECRET_COLLECTION_DEFAULT),
                                    "(o)", scope.get(), error);
    if (!alias) return Status(Error{call_reason(error)});
    const gchar* default_path = nullptr;
    g_variant_get(alias.get(), "(&o)", &default_path);
    if (std::string_view(default_path) == kNoObject) {
      return PromptStep{PromptStep::Kind::create_keyring, {}};
    }
    const std::string collection_path = default_path;
    const PromptStep unlock_collection{PromptStep::Kind::unlock, {collection_path}};
    auto locked = collection_locked(g_dbus_proxy_get_connection(G_DBUS_PROXY(secrets->get())),
                                    collection_path.c_str(), scope.get());
    if (!locked) return Status(std::move(locked).take_error());
    if (*locked) return unlock_collection;

    const std::string label = std::string(service) + " " + std::string(account);
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Item.Label",
                          g_variant_new_string(label.c_str()));
    g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Item.Attributes",
                          item_attributes(service, account));
    ValuePtr secret(
        secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain"));
    GVariant* floating = secret_service_encode_dbus_secret(secrets->get(), secret.get());
    VariantPtr encoded(floating != nullptr ? g_variant_ref_sink(floating) : nullptr);
    if (!encoded) {
      g_variant_builder_clear(&properties);
      return Status(fail("the Secret Service's session could not carry the value"));
    }
    VariantPtr created = call_secrets(
        secrets->get(), collection_path.c_str(), "org.freedesktop.Secret.Collection", "CreateItem",
        g_variant_new("(a{sv}@(oayays)b)", &properties, encoded.get(), TRUE), "(oo)", scope.get(),
        error);
    if (is_locked(error)) return unlock_collection;  // locked since the check
    if (!created) return Status(Error{call_reason(error)});
    const gchar* prompt = nullptr;
    g_variant_get(created.get(), "(&o&o)", nullptr, &prompt);
    // A keyring that asks first (KeePassXC always does) makes the item when its prompt completes.
    if (std::string_view(prompt) != kNoObject) return PromptStep{PromptStep::Kind::answer, {prompt}};
    return Status();
  }

  // Deletes every item of (service, account). Each delete the service hands a prompt back for
  // is done when that prompt completes: they are shown together once every item was asked.
  SecretAnswer<void> remove(std::string_view service, std::string_view account,
                            CallCancel& cancel) override {
    CancelScope scope(cancel);
    auto secrets = open_service(scope.get());
    if (!secrets) return Status(std::move(secrets).take_error());
    auto found = search(secrets->get(), service, account, scope.get());
    if (!found) return Status(std::move(found).take_error());
    if (!found->locked.empty()) return PromptStep{PromptStep::Kind::unlock, found->locked};
    if (found->unlocked.empty()) return Status(Error{kNoEntry});
    PromptStep prompts{PromptStep::Kind::answer, {}};
    for (const std::string& item : found->unlocked) {
      ErrorPtr error;
      VariantPtr deleted = call_secrets(secrets->get(), item.c_str(), "org.freedesktop.Secret.Item",
                                        "Delete", nullptr, "(o)", scope.get(), error);
      if (is_locked(error)) return PromptStep{PromptStep::Kind::unlock, {item}};
      if (!deleted) return Status(Error{call_reason(error)});
      const gchar* prompt = nullptr;
      g_variant_get(deleted.get(), "(&o)", &prompt);
      if (std::string_view(prompt) != kNoObject) prompts.paths.emplace_back(prompt);
    }
    if (!prompts.paths.empty()) return prompts;
    return Status();
  }

  Result<bool> prompt(const PromptStep& step) override {
    // No cancellable anywhere in here: the person may take as long as they like.
    auto secrets = open_service(nullptr);
    if (!secrets) return std::move(secrets).take_error();
    switch (step.kind) {
      case PromptStep::Kind::unlock: return unlock(secrets->get(), step.paths);
      case PromptStep::Kind::create_keyring: return create_default_keyring(secrets->get());
      case PromptStep::Kind::answer:
        if (step.paths.empty()) return fail("the Secret Service named no prompt");
        for (const std::string& path : step.paths) {
          auto completed = show_prompt(secrets->get(), path);
          if (!completed || !*completed) return completed;
        }
        return true;
    }
    return fail("the Secret Service was asked for no known prompt");
  }

 private:
  // Unlocks `locked` through the keyring's own prompt when it shows one.
  static Result<bool> unlock(SecretService* secrets, const std::vector<std::string>& locked) {
    std::vector<const gchar*> paths;
    paths.reserve(locked.size() + 1);
    for (const std::string& path : locked) paths.push_back(path.c_str());
    paths.push_back(nullptr);
    ErrorPtr error;
    VariantPtr reply = call_secrets(secrets, kSecretsPath, "org.freedesktop.Secret.Service",
                                    "Unlock", g_variant_new("(^ao)", paths.data()), "(aoo)",
                                    nullptr, error);
    if (!reply) return Error{call_reason(error)};
    VariantPtr unlocked(g_variant_get_child_value(reply.get(), 0));
    const gchar* prompt = nullptr;
    g_variant_get_child(reply.get(), 1, "&o", &prompt);
    if (std::string_view(prompt) != kNoObject) return show_prompt(secrets, prompt);
    // Nothing to ask: unlocked meanwhile, or nothing could be.
    return g_variant_n_children(unlocked.get()) > 0;
  }

  // Makes the default keyring: the service asks the person for the new keyring's password.
  static Result<bool> create_default_keyring(SecretService* secrets) {
    ErrorPtr error;
    // Made meanwhile (by another program, say): nothing to ask.
    VariantPtr alias = call_secrets(secrets, kSecretsPath, "org.freedesktop.Secret.Service",
                                    "ReadAlias", g_variant_new("(s)", SECRET_COLLECTION_DEFAULT),
                                    "(o)", nullptr, error);
    if (!alias) return Error{call_reason(error)};
    const gchar* existing = nullptr;
    g_variant_get(alias.get(), "(&o)", &existing);
    if (std::string_view(existing) != kNoObject) return true;

    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Collection.Label",
                          g_variant_new_string(kDefaultKeyringLabel));
    VariantPtr created = call_secrets(
        secrets, kSecretsPath, "org.freedesktop.Secret.Service", "CreateCollection",
        g_variant_new("(a{sv}s)", &properties, SECRET_COLLECTION_DEFAULT), "(oo)", nullptr, error);
    if (!created) return Error{call_reason(error)};
    const gchar* collection = nullptr;
    const gchar* prompt = nullptr;
    g_variant_get(created.get(), "(&o&o)", &collection, &prompt);
    if (std::string_view(prompt) == kNoObject) return std::string_view(collection) != kNoObject;
    return show_prompt(secrets, prompt);
  }
};

// What this process has learnt about its Secret Service.
std::shared_ptr<SecretServiceMemory> memory_of_this_run() {
  static const auto memory = std::make_shared<SecretServiceMemory>();
  return memory;
}

}  // namespace

std::shared_ptr<SecretServiceCalls> secret_service_calls() {
  return std::make_shared<LibsecretCalls>();
}

LibsecretBackend::LibsecretBackend()
    : BoundedSecretBackend(secret_service_calls(), memory_of_this_run(), kSecretServiceCallLimit) {}

}  // namespace quillon
