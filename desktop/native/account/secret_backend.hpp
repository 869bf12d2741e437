// SecretBackend: the credential store under the secure settings. The real side is the Secret
// Service (libsecret_backend.hpp); tests use an in-memory one (tests/support).
// Values are byte strings and must read back exactly as stored (NUL and non-ASCII included).
// Error texts are the store's own reason; they never contain a value.
#pragma once

#include "core/util/result.hpp"
#include "core/util/secret_bytes.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace quillon {

// How one call may involve the person at the store's prompts (unlocking a keyring, making one).
// Stores without prompts ignore it.
struct SecretCall {
  // When the call was made, as SecretBackend::prompt_mark() said then; none: when it reaches the
  // store. A call that would need a prompt after the person dismissed one since that moment
  // fails with that prompt's answer instead of asking again.
  std::optional<std::uint64_t> made;
  // Raised once the caller no longer waits for the answer: from then on the call opens no
  // prompt. Null: the caller always waits.
  std::shared_ptr<const std::atomic<bool>> stop;
};

class SecretBackend {
 public:
  virtual ~SecretBackend() = default;
  // The value stored under (service, account); an error when there is none or the store fails.
  [[nodiscard]] virtual Result<SecretBytes> lookup(std::string_view service,
                                                   std::string_view account,
                                                   const SecretCall& call) = 0;
  // Creates the entry or replaces its value. A failure leaves the previous value.
  [[nodiscard]] virtual Status store(std::string_view service, std::string_view account,
                                     std::string_view value, const SecretCall& call) = 0;
  // Removes the entry; an error when there is none or the store fails.
  [[nodiscard]] virtual Status remove(std::string_view service, std::string_view account,
                                      const SecretCall& call) = 0;
  // Now, as SecretCall::made of a call that reaches the store later (queued behind others).
  // Thread-safe.
  [[nodiscard]] virtual std::uint64_t prompt_mark() { return 0; }
};

}  // namespace quillon
