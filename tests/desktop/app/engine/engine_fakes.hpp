// Scripted fakes of the session's remote side for whole-engine tests: a session-server connector
// and a live provider. Both run on the engine thread's io_context and poll the stop flag.
#pragma once

#include "desktop/native/app/engine/engine_context.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quillon::test {

// The timer lives in this coroutine's frame, so waiting suspends only the calling coroutine and
// leaves the io_context thread free to run the others.
inline boost::asio::awaitable<void> sleep_for(std::chrono::milliseconds duration) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

// Shared between the test and the connector. The connector takes the mutex for each access but
// never holds it across a co_await, so a test can look at the script while a connect is pending.
struct ConnectScript {
  std::mutex mutex;
  std::string key = "live-key";   // given when `failure` is empty
  std::string failure;            // the failure text to give
  std::chrono::milliseconds delay{0};
  // Seen by the connector.
  std::string url, account_key, platform;
  int calls = 0;
};

inline SessionConnector fake_connector(std::shared_ptr<ConnectScript> script) {
  return [script](std::string url, SecretBytes account_key, std::string platform,
                  StopFlag stop) -> boost::asio::awaitable<ConnectOutcome> {
    std::chrono::milliseconds delay;
    {
      std::lock_guard lock(script->mutex);
      ++script->calls;
      script->url = url;
      script->account_key = std::string(account_key.view());
      script->platform = platform;
      delay = script->delay;
    }
    // The delay is cut into naps of 5 ms so that a raised stop flag ends even a 20 s delay almost
    // at once. With a delay of zero the loop body never runs and the stop flag is not looked at.
    const auto until = std::chrono::steady_clock::now() + delay;
    while (std::chrono::steady_clock::now() < until) {
      if (stop->load()) {
        ConnectOutcome stopped{std::string("Connect request failed: stopped"), true};
        co_return stopped;
      }
      co_await sleep_for(std::chrono::milliseconds(5));
    }
    ConnectOutcome outcome;
    {
      // The answer is read after the delay, so a failure or key set while the connector was
      // waiting still takes effect.
      std::lock_guard lock(script->mutex);
      if (!script->failure.empty()) {
        outcome.result = script->failure;
      } else {
        outcome.result = SecretBytes(std::string_view(script->key));
      }
    }
    co_return outcome;
  };
}

struct ProviderScript {
  std::mutex mutex;
  std::vector<EngineEvent> events;   // delivered in order, 2 ms apart
  bool wait_for_stop = false;        // then runs until the stop flag is raised
  LiveOutcome outcome;
  // Seen by the provider.
  std::optional<ProviderConfig> config;
  std::string key;
  int sessions = 0;
  bool key_wiped_before_release = false;
};

class ScriptedProvider final : public LiveProvider {
 public:
  ScriptedProvider(std::shared_ptr<ProviderScript> script, const SecretBytes& key)
      : script_(std::move(script)), key_(key) {}
  // key_ refers to the caller's key, so this sees what the caller has done to it by now: it is
  // empty only if the key was wiped while the provider still existed.
  ~ScriptedProvider() override {
    std::lock_guard lock(script_->mutex);
    script_->key_wiped_before_release = key_.empty();
  }

  boost::asio::awaitable<LiveOutcome> run_session(
      AudioSource& source, ProviderConfig config, EngineEventCallback callback,
      std::shared_ptr<const std::atomic<bool>> stop) override {
    std::vector<EngineEvent> events;
    bool wait;
    {
      std::lock_guard lock(script_->mutex);
      ++script_->sessions;
      script_->config = std::move(config);
      script_->key = std::string(key_.view());
      // Copied rather than moved out of the script, so the next session replays the same events.
      events = script_->events;
      wait = script_->wait_for_stop;
    }
    (void)co_await source.next_chunk();
    // Events start only after the source's first next_chunk has returned, and each is sent after
    // its own pause, which lets other work on the io_context run in between.
    for (auto& event : events) {
      co_await sleep_for(std::chrono::milliseconds(2));
      callback(std::move(event));
    }
    while (wait && !stop->load()) co_await sleep_for(std::chrono::milliseconds(5));
    std::lock_guard lock(script_->mutex);
    co_return script_->outcome;
  }

 private:
  std::shared_ptr<ProviderScript> script_;
  // A reference, not a copy: the key object has to outlive the provider, since the destructor
  // still reads it.
  const SecretBytes& key_;
};

// Each call builds a new provider on the same script, so `sessions` adds up over the sessions of
// one test.
inline LiveProviderFactory scripted_provider(std::shared_ptr<ProviderScript> script) {
  return [script](const SecretBytes& key) -> std::unique_ptr<LiveProvider> {
    return std::make_unique<ScriptedProvider>(script, key);
  };
}

}  // namespace quillon::test
