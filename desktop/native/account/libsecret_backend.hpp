// The Secret Service (GNOME Keyring, KWallet, ...) through libsecret. Each entry is one item of
// the default collection with the attributes service and account; values go through the binary
// API so that they read back byte for byte. There is no fallback: without a Secret Service every
// call fails with libsecret's reason. Calls block on D-Bus (synchronous commands only).
#pragma once

#include "desktop/native/account/secret_backend.hpp"

namespace quillon {

class LibsecretBackend final : public SecretBackend {
 public:
  [[nodiscard]] Result<SecretBytes> lookup(std::string_view service,
                                           std::string_view account) override;
  [[nodiscard]] Status store(std::string_view service, std::string_view account,
                             std::string_view value) override;
  [[nodiscard]] Status remove(std::string_view service, std::string_view account) override;
};

}  // namespace quillon
