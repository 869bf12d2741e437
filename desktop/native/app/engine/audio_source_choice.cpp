/*
 * Maps a session's input settings to one open call on the capture factory and turns a capture
 * error into text for the page. Application mode needs a non-zero process id, and every other mode
 * string falls through to the microphone.
 */
#include "desktop/native/app/engine/audio_source_choice.hpp"

#include <fmt/format.h>

namespace quillon {

std::variant<OpenedSource, SourceFailure> create_audio_source(
    const CaptureFactory& capture, const InputLevel& input_level, const std::string& input_mode,
    const std::optional<std::string>& device_name, std::optional<std::uint32_t> app_pid) {
  if (input_mode == "Application") {
    const std::uint32_t pid = app_pid.value_or(0);
    if (pid == 0) return SourceFailure{"Please pick an application to capture from"};
    auto opened = capture.open_application(pid, input_level);
    // The error alternative is tested first, so the std::get after it cannot throw.
    if (auto* error = std::get_if<EngineErrorKind>(&opened)) {
      return SourceFailure{fmt::format("App Audio Error: {}", error->display())};
    }
    return std::get<OpenedSource>(std::move(opened));
  }
  // An empty name is a name like any other; only "default" (exactly) means the default device.
  std::optional<std::string> name;
  // Left empty for "default", because the factory reads an absent name as the default input
  // device.
  if (device_name && *device_name != "default") name = device_name;
  auto opened = capture.open_microphone(name, input_level);
  if (auto* error = std::get_if<EngineErrorKind>(&opened)) {
    return SourceFailure{fmt::format("Microphone Error: {}", error->display())};
  }
  return std::get<OpenedSource>(std::move(opened));
}

}  // namespace quillon
