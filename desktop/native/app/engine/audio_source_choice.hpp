// The choice of a session's capture source from its input mode, microphone name and process id.
#pragma once

#include "desktop/native/app/engine/engine_context.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace quillon {

// Why no source could be made: the message for "engine-error" and the state for "engine-state"
// (always "Error").
struct SourceFailure {
  std::string message;
  std::string state = "Error";
};

// Input mode exactly "Application": the application `app_pid` (absent counts as 0, which fails
// with "Please pick an application to capture from" before any device is touched). Any other
// mode: the microphone `device_name`, or the default one when it is absent or exactly
// "default". Opens the capture before it returns; runs on the engine thread; logs nothing.
[[nodiscard]] std::variant<OpenedSource, SourceFailure> create_audio_source(
    const CaptureFactory& capture, const InputLevel& input_level, const std::string& input_mode,
    const std::optional<std::string>& device_name, std::optional<std::uint32_t> app_pid);

}  // namespace quillon
