// SecretBackend: the credential store under the secure settings. The real side is the Secret
// Service (libsecret_backend.hpp); tests use an in-memory one (tests/support).
// Values are byte strings and must read back exactly as stored (NUL and non-ASCII included).
// Error texts are the store's own reason; they never contain a value.
#pragma once

#include "core/util/result.hpp"
#include "core/util/secret_bytes.hpp"

#include <string_view>

namespace quillon {

class SecretBackend {
 public:
  virtual ~SecretBackend() = default;
  // The value stored under (service, account); an error when there is none or the store fails.
  [[nodiscard]] virtual Result<SecretBytes> lookup(std::string_view service,
                                                   std::string_view account) = 0;
  // Creates the entry or replaces its value. A failure leaves the previous value.
  [[nodiscard]] virtual Status store(std::string_view service, std::string_view account,
                                     std::string_view value) = 0;
  // Removes the entry; an error when there is none or the store fails.
  [[nodiscard]] virtual Status remove(std::string_view service, std::string_view account) = 0;
};

}  // namespace quillon
