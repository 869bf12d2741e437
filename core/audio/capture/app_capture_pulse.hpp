// PulseAudio capture of one application's process tree, the default body of the application
// source's capture thread (see app_audio_source.hpp).
#pragma once

#include "core/audio/capture/app_audio_source.hpp"

#include <chrono>

namespace quillon {

struct AppCaptureTimings {
  // Longest sleep between two looks at the stop flag; bounds how late the thread ends.
  std::chrono::milliseconds poll{100};
};

// Records until the feed's stop flag is raised (success) or the server fails (its text). A tree
// that plays nothing yet is not an error: its streams are attached as they appear.
[[nodiscard]] Status run_pulse_app_capture(AppCaptureFeed& feed,
                                           const AppCaptureTimings& timings = {});

}  // namespace quillon
