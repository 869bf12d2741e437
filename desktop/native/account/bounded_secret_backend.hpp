// Secure-setting calls that never hold their caller long, except to wait for the person at the
// keyring's unlock prompt.
//
// A Secret Service that does not answer (an activatable one that never starts, a hung daemon)
// would otherwise hold the caller for the bus's 25 s call limit or without end. Each call that
// shows no prompt runs on a thread of its own and is abandoned (cancelled) when it has not
// answered within the limit. Whether a Secret Service answers at all is learnt by a short probe
// and remembered once a probe has failed: while none answers, calls fail at once without waiting
// and a probe runs in the background so that a service that appears later is used again; a save
// probes once more before it fails on that memory, so that a keyring that was only slow to start
// still takes the key.
//
// Unlocking is a step of its own. The calls themselves never show a prompt: when the keyring
// that holds the entry is locked they say so, and the backend then asks the Secret Service to
// unlock it, which shows the keyring's prompt. That step waits for the person with no time limit
// and is never cancelled (withdrawing an open prompt takes some keyring daemons down); one unlock
// runs at a time, and a call that finds the keyring locked waits behind the one in progress.
// Password typed: the call goes on as above. Prompt dismissed: the call fails, saying the keyring
// stayed locked.
//
// Thread-safety: any number of calls at once from any threads. A call that meets a locked
// keyring blocks its caller until the prompt is answered: callers that must stay responsive run
// it elsewhere (secret_lane.hpp).
#pragma once

#include "desktop/native/account/secret_backend.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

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

// What must be unlocked before a call can go on: the Secret Service's object paths of the locked
// items, or of the locked collection an entry is to be stored in.
struct LockedObjects {
  std::vector<std::string> paths;
};

// A call's answer, or the locked objects that stand in its way.
template <class T>
using SecretAnswer = std::variant<Result<T>, LockedObjects>;

// The credential store's own calls, which may block for as long as the store takes.
class SecretServiceCalls {
 public:
  virtual ~SecretServiceCalls() = default;
  // Succeeds when a Secret Service answers on the bus; the error says why not. Ends soon after
  // its CallCancel is cancelled.
  [[nodiscard]] virtual Status probe(CallCancel& cancel) = 0;
  // These never show a prompt, so abandoning them is always safe: an entry (lookup, remove) or
  // the collection it is stored in (store) that is locked is answered as LockedObjects. Each
  // ends soon after its CallCancel is cancelled.
  [[nodiscard]] virtual SecretAnswer<SecretBytes> lookup(std::string_view service,
                                                         std::string_view account,
                                                         CallCancel& cancel) = 0;
  [[nodiscard]] virtual SecretAnswer<void> store(std::string_view service,
                                                 std::string_view account,
                                                 std::string_view value, CallCancel& cancel) = 0;
  [[nodiscard]] virtual SecretAnswer<void> remove(std::string_view service,
                                                  std::string_view account,
                                                  CallCancel& cancel) = 0;
  // Asks the Secret Service to unlock `locked`, which shows its unlock prompt, and returns once
  // the prompt is answered: true when unlocked, false when the prompt was dismissed. No time
  // limit and no cancellation: it waits for the person.
  [[nodiscard]] virtual Result<bool> unlock(const LockedObjects& locked) = 0;
};

// What a run has learnt about the Secret Service; shared by every store of the run.
struct SecretServiceMemory {
  enum class Presence { unknown, answers, silent };

  std::mutex mutex;
  Presence presence = Presence::unknown;
  bool background_probe = false;  // one at a time
  // Held for the whole of an unlock, so that one prompt is shown at a time.
  std::mutex unlock_mutex;
};

class BoundedSecretBackend : public SecretBackend {
 public:
  // Every call that shows no prompt answers within `limit` (the probe included, when it runs
  // first).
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
  using Operation = std::function<SecretAnswer<T>(SecretServiceCalls&, CallCancel&)>;

  template <class T>
  Result<T> call(const Operation<T>& operation, bool probe_again_when_silent);
  template <class T>
  SecretAnswer<T> bounded(const Operation<T>& operation, bool probing);
  void probe_in_background();

  std::shared_ptr<SecretServiceCalls> calls_;
  std::shared_ptr<SecretServiceMemory> memory_;
  std::chrono::milliseconds limit_;
};

}  // namespace quillon
