// The live provider seam: what the engine's session runner calls once per translation session.
// The real provider is google::GoogleProvider; tests of the engine substitute a scripted fake.
#pragma once

#include "core/audio/audio_source.hpp"
#include "core/engine/engine_error.hpp"
#include "core/engine/engine_event.hpp"

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillon {

// Per-session settings of the live client, built by the session runner and moved into
// run_session. The live client reads target_language, system_prompt, voice and agent_text.
struct ProviderConfig {
  std::string target_language;  // the session's target language code
  std::string source_language;
  std::string system_prompt;  // assistant prompt for "agent"/"agent_read", else translation prompt
  std::string voice;
  std::vector<std::string> modalities;  // always "audio" and "text"
  std::optional<std::string> agent_text;
  std::uint32_t sample_rate = 16000;
  std::uint32_t reserved = 0;
};

// The end of a live session: empty when it ended in an orderly way (stop, service close, end of
// audio, silence), else the error.
using LiveOutcome = std::optional<EngineErrorKind>;

class LiveProvider {
 public:
  virtual ~LiveProvider() = default;

  // Runs one session on the calling (engine) thread's io_context until it ends. `source` is lent
  // for the whole call; events reach `callback` synchronously on this thread, in order; `stop`
  // (may be null) is only read, and a raised flag ends the session within about 250 ms.
  virtual boost::asio::awaitable<LiveOutcome> run_session(
      AudioSource& source, ProviderConfig config, EngineEventCallback callback,
      std::shared_ptr<const std::atomic<bool>> stop) = 0;
};

}  // namespace quillon
