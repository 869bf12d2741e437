// Secure-setting calls that never hold their caller long, except to wait for the person: at one
// of the keyring's prompts, or while the keyring itself holds a call until the person answers it.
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
// Some keyrings (KeePassXC) hold a call while they ask the person themselves (to unlock the
// database, to allow this program access) and answer it once the person has. A call still
// unanswered halfway through the limit is followed by a read of no consequence (a property),
// which the service's own main loop answers: a service whose main loop answers that read before
// the limit ends, but not the call, is waiting for the person, so the call is not abandoned but
// waited for without limit, as a prompt is, as long as that stays true: the read is asked again
// once per limit period, and the first that does not answer within the limit ends the call as a
// service that does not answer. (A ping is no such sign: the bus library answers it on a thread
// of its own, also while the main loop hangs.) Should the person close the keyring's dialog, it
// answers the held call as if nothing were stored; when the collection that holds the key (the
// default one) is still locked afterwards, the call fails as a dismissed unlock prompt does.
//
// Prompts are steps of their own, never part of a call with a time limit: the calls only say what
// stands in their way (a locked keyring, no keyring at all, a prompt the service handed back),
// and the backend then asks the Secret Service for that prompt (unlock the keyring, make the
// default keyring, or show the prompt it handed back). That step waits for the person with no
// time limit while the service's main loop answers (asked as for a held call; gnome-keyring and
// KeePassXC answer while their dialogs are open), and is never cancelled (withdrawing an open
// prompt takes some keyring daemons down): a service that stops answering is only no longer
// waited for. A prompt the service handed back for a call completes that call: once the person has
// answered it the call is done (a save stored, a delete deleted) and is not sent again. One
// prompt or held call runs at a time; a call that needs one waits behind the one in progress
// and looks again once it is answered. Answered: the call goes on as above. Dismissed: the call
// fails saying so, and so does every call made before the dismissal that would need a prompt
// too, without asking again; a call made afterwards may ask again.
//
// Thread-safety: any number of calls at once from any threads. A call that needs the person
// blocks its caller until the person answers: callers that must stay responsive run it
// elsewhere (secret_lane.hpp).
#pragma once

#include "desktop/native/account/secret_backend.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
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
    // show the prompts the service handed back for the call, in order (`paths`: their objects);
    // once they are answered the call is done
    answer,
  };
  Kind kind = Kind::unlock;
  std::vector<std::string> paths;
};

// A call's answer, or the prompt that stands in its way.
template <class T>
using SecretAnswer = std::variant<Result<T>, PromptStep>;

// The lock state of a Secret Service's collections (object paths).
struct KeyringLocks {
  std::string default_collection;   // empty: the service names none
  std::vector<std::string> locked;  // the collections locked
};

// Whether the collection that holds the key, or would take it, is locked `now`: the default
// collection where the service names one; else any collection locked `before` (as a wait for
// the person began) that still is.
[[nodiscard]] bool key_collection_locked(const KeyringLocks& before, const KeyringLocks& now);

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
  // person has answered it: true when done (unlocked, keyring made, the handed-back prompts
  // completed), false when dismissed. No time limit and no cancellation: it waits for the person.
  [[nodiscard]] virtual Result<bool> prompt(const PromptStep& step) = 0;
  // Succeeds when the Secret Service's main loop answers a read of no consequence, while
  // another call may be waiting at it: the sign that a call it holds is held for the person.
  // Starts nothing (a service that has left the bus stays gone). Ends soon after its CallCancel
  // is cancelled.
  [[nodiscard]] virtual Status alive(CallCancel& cancel) = 0;
  // Which collections are locked now, and which is the default. Shows no prompt and starts
  // nothing; ends soon after its CallCancel is cancelled.
  [[nodiscard]] virtual Result<KeyringLocks> locks(CallCancel& cancel) = 0;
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
  // Held for the whole of a prompt or of a call the service holds for the person, so that the
  // person is asked one thing at a time.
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

  // One call's way through the store: when it was made, how many prompts had been answered when
  // it was first sent, and, once it needs the person, its turn (the one-at-a-time lock).
  struct Passage {
    std::uint64_t made = 0;
    std::uint64_t answered_before = 0;
    std::shared_ptr<const std::atomic<bool>> stop;
    std::unique_lock<std::mutex> turn;
  };

  template <class T>
  Result<T> call(const Operation<T>& operation, const SecretCall& options,
                 bool probe_again_when_silent);
  // Runs `operation` within the limit. With a passage, a call that the service holds while its
  // main loop still answers is waited for without limit, in the passage's turn; without one
  // (null), it is abandoned at the limit like any other.
  template <class T>
  SecretAnswer<T> bounded(const Operation<T>& operation, bool probing, Passage* passage);
  template <class T>
  Result<T> through_prompt(const Operation<T>& operation, PromptStep step, Passage& passage);
  // Asks for the prompt of `step` and waits for the person's answer without limit while the
  // service's main loop answers; a service that stops answering fails it as at the limit.
  Result<bool> prompt_while_alive(const PromptStep& step);
  // Takes the passage's turn, if it has not yet; then whether a prompt dismissed since the call
  // was made answers it.
  std::optional<Error> take_turn(Passage& passage);
  void record_prompt(bool dismissed, PromptStep::Kind kind);
  void probe_in_background();

  std::shared_ptr<SecretServiceCalls> calls_;
  std::shared_ptr<SecretServiceMemory> memory_;
  std::chrono::milliseconds limit_;
};

}  // namespace quillon
