// Secure-setting calls that never hold their caller long, except to wait for the person at one
// of the keyring's prompts.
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
// Prompts are steps of their own, never part of a call with a time limit: the calls only say what
// stands in their way (a locked keyring, no keyring at all, a prompt the service handed back),
// and the backend then asks the Secret Service for that prompt (unlock the keyring, make the
// default keyring, or show the prompt it handed back). That step waits for the person with no
// time limit and is never cancelled (withdrawing an open prompt takes some keyring daemons
// down). One prompt runs at a time; a call that needs one waits behind the one in progress and
// looks again once it is answered. Answered: the call goes on as above. Dismissed: the call fails
// saying so, and so does every call made before the dismissal that would need a prompt too,
// without asking again; a call made afterwards may ask again.
//
// Thread-safety: any number of calls at once from any threads. A call that needs a prompt blocks
// its caller until the person answers: callers that must stay responsive run it elsewhere
// (secret_lane.hpp).
#pragma once

#include "desktop/native/account/secret_backend.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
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

// What must happen, with the person's part in it, before a call can go on.
struct PromptStep {
  enum class Kind {
    unlock,          // unlock `paths`: locked items, or the locked collection an entry goes into
    create_keyring,  // there is no default keyring yet: make it (the keyring asks for a password)
    answer,          // show the prompt the service handed back for the call; `paths`: its object
  };
  Kind kind = Kind::unlock;
  std::vector<std::string> paths;
};

// A call's answer, or the prompt that stands in its way.
template <class T>
using SecretAnswer = std::variant<Result<T>, PromptStep>;

// The credential store's own calls, which may block for as long as the store takes.
class SecretServiceCalls {
 public:
  virtual ~SecretServiceCalls() = default;
  // Succeeds when a Secret Service answers on the bus; the error says why not. Ends soon after
  // its CallCancel is cancelled.
  [[nodiscard]] virtual Status probe(CallCancel& cancel) = 0;
  // These never show a prompt, so abandoning them is always safe: whatever would need one (a
  // locked entry or collection, no default collection to store in, a prompt the service handed
  // back) is answered as the PromptStep that shows it. Each ends soon after its CallCancel is
  // cancelled.
  [[nodiscard]] virtual SecretAnswer<SecretBytes> lookup(std::string_view service,
                                                         std::string_view account,
                                                         CallCancel& cancel) = 0;
  [[nodiscard]] virtual SecretAnswer<void> store(std::string_view service,
                                                 std::string_view account,
                                                 std::string_view value, CallCancel& cancel) = 0;
  [[nodiscard]] virtual SecretAnswer<void> remove(std::string_view service,
                                                  std::string_view account,
                                                  CallCancel& cancel) = 0;
  // Asks the Secret Service for the prompt of `step`, which it shows, and returns once the
  // person has answered it: true when done (unlocked, keyring made, the handed-back prompt
  // completed), false when dismissed. No time limit and no cancellation: it waits for the person.
  [[nodiscard]] virtual Result<bool> prompt(const PromptStep& step) = 0;
};

// What a run has learnt about the Secret Service; shared by every store of the run.
struct SecretServiceMemory {
  enum class Presence { unknown, answers, silent };

  std::mutex mutex;
  Presence presence = Presence::unknown;
  bool background_probe = false;  // one at a time
  std::uint64_t prompts_answered = 0;  // or failed
  std::uint64_t prompts_dismissed = 0;
  PromptStep::Kind last_dismissed = PromptStep::Kind::unlock;  // meaningful once one was
  // Held for the whole of a prompt, so that one is shown at a time.
  std::mutex prompt_mutex;
};

class BoundedSecretBackend : public SecretBackend {
 public:
  // Every call that shows no prompt answers within `limit` (the probe included, when it runs
  // first).
  BoundedSecretBackend(std::shared_ptr<SecretServiceCalls> calls,
                       std::shared_ptr<SecretServiceMemory> memory,
                       std::chrono::milliseconds limit);

  [[nodiscard]] Result<SecretBytes> lookup(std::string_view service, std::string_view account,
                                           const SecretCall& call) override;
  [[nodiscard]] Status store(std::string_view service, std::string_view account,
                             std::string_view value, const SecretCall& call) override;
  [[nodiscard]] Status remove(std::string_view service, std::string_view account,
                              const SecretCall& call) override;
  [[nodiscard]] std::uint64_t prompt_mark() override;

 private:
  template <class T>
  using Operation = std::function<SecretAnswer<T>(SecretServiceCalls&, CallCancel&)>;

  template <class T>
  Result<T> call(const Operation<T>& operation, const SecretCall& options,
                 bool probe_again_when_silent);
  template <class T>
  SecretAnswer<T> bounded(const Operation<T>& operation, bool probing);
  template <class T>
  Result<T> through_prompt(const Operation<T>& operation, PromptStep step,
                           std::uint64_t answered_before, std::uint64_t made,
                           const std::shared_ptr<const std::atomic<bool>>& stop);
  void probe_in_background();

  std::shared_ptr<SecretServiceCalls> calls_;
  std::shared_ptr<SecretServiceMemory> memory_;
  std::chrono::milliseconds limit_;
};

}  // namespace quillon
