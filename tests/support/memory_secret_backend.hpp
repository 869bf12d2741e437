// An in-memory SecretBackend for tests of code above the credential store. `unavailable` makes
// every call fail as a missing Secret Service would, changing nothing.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "desktop/native/account/secret_backend.hpp"

namespace quillon::test {

class MemorySecretBackend final : public SecretBackend {
 public:
  Result<SecretBytes> lookup(std::string_view service, std::string_view account,
                             const SecretCall& /*call*/ = {}) override {
    std::lock_guard lock(mutex_);
    if (unavailable) return Error{*unavailable};
    const auto found = entries_.find({std::string(service), std::string(account)});
    if (found == entries_.end()) return Error{"no entry"};
    return SecretBytes(std::string_view(found->second));
  }
  Status store(std::string_view service, std::string_view account, std::string_view value,
               const SecretCall& /*call*/ = {}) override {
    std::lock_guard lock(mutex_);
    if (unavailable) return Error{*unavailable};
    entries_[{std::string(service), std::string(account)}] = std::string(value);
    return {};
  }
  Status remove(std::string_view service, std::string_view account,
                const SecretCall& /*call*/ = {}) override {
    std::lock_guard lock(mutex_);
    if (unavailable) return Error{*unavailable};
    if (entries_.erase({std::string(service), std::string(account)}) == 0) {
      return Error{"no entry"};
    }
    return {};
  }

  // Every entry as (service, account) -> value.
  std::map<std::pair<std::string, std::string>, std::string> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }

  std::optional<std::string> unavailable;  // set before use; the reason every call fails with

 private:
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> entries_;
};

}  // namespace quillon::test
