// Secure-setting calls that never hold their caller long. The command thread runs them, and a
// Secret Service that does not answer (an activatable one that never starts, a hung daemon, an
// unlock prompt nobody answers) would otherwise hold it, and every command queued behind it,
// for the bus's 25 s call limit or without end.
//
// Each call runs on a thread of its own and is abandoned (cancelled) when it has not answered
// within the limit. Whether a Secret Service answers at all is learnt once per run by a short
// probe and remembered: while none answers, calls fail at once without waiting, and a probe
// runs in the background so that a service that appears later is used again.
//
// Thread-safety: any number of calls at once from any threads.
#pragma once

#include "desktop/native/account/secret_backend.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

namespace quillon {

// Lets a call in progress on another thread be abandoned. Thread-safe.
class CallCancel {
 public:
  // Abandons the call: runs the hook now, or as soon as one is set.
  void cancel();
  // What stops the call in progress; runs at once when the call is already abandoned. Cleared
  // (clear_hook) before whatever it refers to goes away.
  void set_hook(std::function<void()> hook);
  void clear_hook();

 private:
  std::mutex mutex_;
  bool cancelled_ = false;
  std::function<void()> hook_;
};

// The credential store's own calls, which may block for as long as the store takes. Each ends
// soon after its CallCancel is cancelled.
class SecretServiceCalls {
 public:
  virtual ~SecretServiceCalls() = default;
  // Succeeds when a Secret Service answers on the bus; the error says why not.
  [[nodiscard]] virtual Status probe(CallCancel& cancel) = 0;
  [[nodiscard]] virtual Result<SecretBytes> lookup(std::string_view service,
                                                   std::string_view account,
                                                   CallCancel& cancel) = 0;
  [[nodiscard]] virtual Status store(std::string_view service, std::string_view account,
                                     std::string_view value, CallCancel& cancel) = 0;
  [[nodiscard]] virtual Status remove(std::string_view service, std::string_view account,
                                      CallCancel& cancel) = 0;
};

// What a run has learnt about the Secret Service; shared by every store of the run.
struct SecretServiceMemory {
  enum class Presence { unknown, answers, silent };

  std::mutex mutex;
  Presence presence = Presence::unknown;
  bool background_probe = false;  // one at a time
};

class BoundedSecretBackend : public SecretBackend {
 public:
  // Every call answers within `limit` (the probe included, when it runs first).
  BoundedSecretBackend(std::shared_ptr<SecretServiceCalls> calls,
                       std::shared_ptr<SecretServiceMemory> memory,
                       std::chrono::milliseconds limit);

  [[nodiscard]] Result<SecretBytes> lookup(std::string_view service,
                                           std::string_view account) override;
  [[nodiscard]] Status store(std::string_view service, std::string_view account,
                             std::string_view value) override;
  [[nodiscard]] Status remove(std::string_view service, std::string_view account) override;

 private:
  template <class T>
  using Operation = std::function<Result<T>(SecretServiceCalls&, CallCancel&)>;

  template <class T>
  Result<T> call(Operation<T> operation);
  void probe_in_background();

  std::shared_ptr<SecretServiceCalls> calls_;
  std::shared_ptr<SecretServiceMemory> memory_;
  std::chrono::milliseconds limit_;
};

}  // namespace quillon
