#include "desktop/native/account/libsecret_backend.hpp"

#include <libsecret/secret.h>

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

}  // namespace

Result<SecretBytes> LibsecretBackend::lookup(std::string_view service, std::string_view account) {
  const std::string service_text(service);
  const std::string account_text(account);
  GError* raw_error = nullptr;
  ValuePtr value(secret_password_lookup_binary_sync(schema(), nullptr, &raw_error, "service",
                                                    service_text.c_str(), "account",
                                                    account_text.c_str(), nullptr));
  ErrorPtr error(raw_error);
  if (error) return Error{reason(error)};
  if (!value) return Error{kNoEntry};
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  return SecretBytes(std::string_view(bytes, length));
}

Status LibsecretBackend::store(std::string_view service, std::string_view account,
                               std::string_view value) {
  const std::string service_text(service);
  const std::string account_text(account);
  const std::string label = service_text + " " + account_text;
  ValuePtr secret(secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain"));
  GError* raw_error = nullptr;
  const gboolean stored = secret_password_store_binary_sync(
      schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.get(), nullptr, &raw_error,
      "service", service_text.c_str(), "account", account_text.c_str(), nullptr);
  ErrorPtr error(raw_error);
  if (error) return Error{reason(error)};
  if (!stored) return fail("the Secret Service did not store the item");
  return {};
}

Status LibsecretBackend::remove(std::string_view service, std::string_view account) {
  const std::string service_text(service);
  const std::string account_text(account);
  GError* raw_error = nullptr;
  const gboolean removed =
      secret_password_clear_sync(schema(), nullptr, &raw_error, "service", service_text.c_str(),
                                 "account", account_text.c_str(), nullptr);
  ErrorPtr error(raw_error);
  if (error) return Error{reason(error)};
  if (!removed) return Error{kNoEntry};
  return {};
}

}  // namespace quillon
