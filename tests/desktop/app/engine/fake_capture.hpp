// A CaptureFactory that records what was opened and hands out scripted sources.
#pragma once

#include "desktop/native/app/engine/engine_context.hpp"
#include "tests/support/scripted_audio_source.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quillon::test {

// The test and the opened factory share this record. Opening and take() lock the mutex, so a test
// that touches the other fields while opens may run has to lock it as well.
struct CaptureCalls {
  std::mutex mutex;
  std::vector<std::string> opened;  // "mic:<name>", "mic:<default>" or "app:<pid>"
  // While set, an open is still recorded but returns this error before a source is built, so
  // last_stop keeps its earlier value.
  std::optional<EngineErrorKind> fail_with;
  std::deque<AudioSource::Chunk> script;
  StopFlag last_stop;

  std::vector<std::string> take() {
    std::lock_guard lock(mutex);
    return std::exchange(opened, {});
  }
};

inline CaptureFactory fake_capture(std::shared_ptr<CaptureCalls> calls) {
  auto open = [calls](std::string what) -> std::variant<OpenedSource, EngineErrorKind> {
    std::lock_guard lock(calls->mutex);
    calls->opened.push_back(std::move(what));
    if (calls->fail_with) return *calls->fail_with;
    auto source = std::make_unique<ScriptedAudioSource>(calls->script);
    // Read before the source is moved into the result, since the moved-from pointer is null
    // afterwards.
    StopFlag stop = source->stop_flag();
    calls->last_stop = stop;
    return OpenedSource{std::move(source), stop};
  };
  CaptureFactory factory;
  factory.open_microphone = [open](const std::optional<std::string>& name, InputLevel) {
    return open("mic:" + name.value_or("<default>"));
  };
  factory.open_application = [open](std::uint32_t pid, InputLevel) {
    return open("app:" + std::to_string(pid));
  };
  return factory;
}

}  // namespace quillon::test
