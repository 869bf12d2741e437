#include "desktop/native/account/secure_settings.hpp"

#include "core/util/unicode.hpp"

namespace quillon {
namespace {

// A key the store cannot name an entry by: one with NUL would be cut short on its way to the
// store (and so reach another entry), and entry attributes are UTF-8 text.
Status check_entry_key(const std::string& key) {
  if (key.find('\0') != std::string::npos) {
    return fail("Failed to create keyring entry: the key contains a NUL character");
  }
  for (const unicode::Scalar s : unicode::Scalars(key)) {
    if (s.value == unicode::kReplacement && key.compare(s.offset, s.size, "\xEF\xBF\xBD") != 0) {
      return fail("Failed to create keyring entry: the key is not valid UTF-8");
    }
  }
  return {};
}

}  // namespace

Result<std::string> get_secure_setting(SecretBackend& backend, const std::string& key,
                                       const SecretCall& call) {
  if (Status entry = check_entry_key(key); !entry) return std::move(entry).take_error();
  auto value = backend.lookup(kSecureSettingService, key, call);
  if (!value) return fail("Credential not found: {}", value.error());
  return std::string(value->view());
}

Status set_secure_setting(SecretBackend& backend, const std::string& key,
                          const std::string& value, const SecretCall& call) {
  if (Status entry = check_entry_key(key); !entry) return entry;
  if (Status stored = backend.store(kSecureSettingService, key, value, call); !stored) {
    return fail("Failed to store credential: {}", stored.error());
  }
  return {};
}

Status delete_secure_setting(SecretBackend& backend, const std::string& key,
                             const SecretCall& call) {
  if (Status entry = check_entry_key(key); !entry) return entry;
  if (Status removed = backend.remove(kSecureSettingService, key, call); !removed) {
    return fail("Failed to delete credential: {}", removed.error());
  }
  return {};
}

}  // namespace quillon
