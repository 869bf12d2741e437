// The bodies of the secure-setting commands: small secret settings (the account key under
// "apiKey") kept in the credential store, one entry per key under the service
// "com.quillon.lexaro". Nothing is held in memory between calls, nothing is logged, and no error
// text contains a value.
//
// Thread-safety: as safe as the backend; the bodies keep no state of their own.
#pragma once

#include <string>

#include "core/util/result.hpp"
#include "desktop/native/account/secret_backend.hpp"

namespace quillon {

inline constexpr const char* kSecureSettingService = "com.quillon.lexaro";

// The stored value. Errors: "Failed to create keyring entry: {}", "Credential not found: {}".
[[nodiscard]] Result<std::string> get_secure_setting(SecretBackend& backend,
                                                     const std::string& key,
                                                     const SecretCall& call = {});

// Creates or replaces the value. Errors: "Failed to create keyring entry: {}",
// "Failed to store credential: {}".
[[nodiscard]] Status set_secure_setting(SecretBackend& backend, const std::string& key,
                                        const std::string& value, const SecretCall& call = {});

// Removes the entry. Errors: "Failed to create keyring entry: {}",
// "Failed to delete credential: {}" (also when there is none).
[[nodiscard]] Status delete_secure_setting(SecretBackend& backend, const std::string& key,
                                           const SecretCall& call = {});

}  // namespace quillon
