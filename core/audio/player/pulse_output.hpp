// The PulseAudio side of the audio device layer: the server's default sink as the default output
// device, and playback streams on it.
//
// Streams are always opened with two channels of 32-bit floats; the server remixes them to the
// sink's own layout and resamples to its rate, so any rate is supported. The stream asks for
// about 40 ms of buffering (10 ms blocks); its write callback runs the attached renderer on the
// connection's main loop thread.
//
// Closing a stream that has played ends it on a 10 ms fade from the last frame written and lets
// the server play what it holds (at most about 50 ms, bounded by a time-out) before
// disconnecting, so a stream never stops on a step. Closing returns at once: from then on the
// renderer is not called, and the wait for the server and the disconnection happen on a thread
// of the host's (joined when the host and every stream it opened are gone).
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "core/audio/player/audio_device.hpp"

namespace quillon {

class StreamCloser;

class PulseAudioHost final : public AudioHost {
 public:
  explicit PulseAudioHost(std::string app_name = "Quillon",
                          std::chrono::milliseconds connect_timeout = std::chrono::milliseconds(3000));
  ~PulseAudioHost() override;
  PulseAudioHost(const PulseAudioHost&) = delete;
  PulseAudioHost& operator=(const PulseAudioHost&) = delete;

  // Connects to the server for each call; no server, or no default sink, gives nullptr (the
  // reason is logged at warning level).
  std::unique_ptr<AudioDevice> default_output_device() override;

 private:
  std::string app_name_;
  std::chrono::milliseconds connect_timeout_;
  std::shared_ptr<StreamCloser> closer_;
};

}  // namespace quillon
