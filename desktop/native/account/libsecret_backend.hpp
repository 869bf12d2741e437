// The Secret Service (GNOME Keyring, KWallet, ...) through libsecret. Each entry is one item of
// the default collection with the attributes service and account; values travel as bytes (never
// as text) so that they read back byte for byte. There is no fallback: without a Secret Service
// every call fails. A call that shows no prompt takes no longer than kSecretServiceCallLimit, and once
// no Secret Service has answered a probe, calls fail at once until one does (a save looks once
// more first); every LibsecretBackend of the process shares what was learnt. A locked keyring is
// unlocked, and a missing default keyring made, through the keyring's own prompts, which wait
// for the person (see bounded_secret_backend.hpp).
#pragma once

#include "desktop/native/account/bounded_secret_backend.hpp"

#include <chrono>
#include <memory>

namespace quillon {

// Below the two seconds a command may wait for the credential store, with room for the
// thread hand-over on a loaded machine.
inline constexpr std::chrono::milliseconds kSecretServiceCallLimit{1500};

// The Secret Service's own calls on the session bus, without the bounds LibsecretBackend puts
// around them.
[[nodiscard]] std::shared_ptr<SecretServiceCalls> secret_service_calls();

class LibsecretBackend final : public BoundedSecretBackend {
 public:
  LibsecretBackend();
};

}  // namespace quillon
