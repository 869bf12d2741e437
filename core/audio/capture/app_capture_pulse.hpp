// PulseAudio capture of one application's process tree, the default body of the application
// source's capture thread (see app_audio_source.hpp).
#pragma once

#include "core/audio/capture/app_audio_source.hpp"
#include "core/audio/capture/process_table.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>

namespace quillon {

struct AppCaptureTimings {
  // Longest sleep between two looks at the stop flag; bounds how late the thread ends.
  std::chrono::milliseconds poll{100};
  // Waits before the second and the third attempt after a failed one.
  std::array<std::chrono::milliseconds, 2> retry_waits{std::chrono::milliseconds(200),
                                                       std::chrono::milliseconds(500)};
};

// Records until the feed's stop flag is raised (success) or three attempts have failed (the
// last failure's text, see run_capture_attempts). A tree that plays nothing yet is not an error:
// its streams are attached as they appear, and followed when they move to another output.
[[nodiscard]] Status run_pulse_app_capture(AppCaptureFeed& feed,
                                           const AppCaptureTimings& timings = {});

// Runs `attempt` until it succeeds or the stop flag is raised, at most three times, waiting
// timings.retry_waits between attempts. A failed attempt is logged as a warning and one that
// throws as an error; after the third: "capture failed after 3 attempts: <text>" or "capture
// panicked after 3 attempts".
[[nodiscard]] Status run_capture_attempts(AppCaptureFeed& feed,
                                          const std::function<Status()>& attempt,
                                          const AppCaptureTimings& timings = {});

// Whether a playback stream owned by process `owner` is part of the capture of `chosen` (with
// its descendants when `include_tree`). Streams of `own_pid`, this application's own output,
// never are, even when `chosen` is one of its ancestors: it would hear itself.
[[nodiscard]] bool stream_in_capture(std::uint32_t owner, std::uint32_t chosen, bool include_tree,
                                     std::uint32_t own_pid, const ParentLookup& parent_of);

}  // namespace quillon
