// Mono from interleaved multichannel float frames: each frame's channels averaged. The capture
// paths make mono here rather than ask the sound server for it, because servers disagree on how
// (PulseAudio averages; PipeWire sums at -3 dB each, 1.41 times louder for a signal that is the
// same in every channel), and the level that reaches the service must not depend on the server.
//
// Pure; any thread. Allocates only when `mono` must grow.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace quillon {

// Replaces `mono` with one sample per whole frame of `interleaved` (`channels` samples a frame; a
// partial last frame is ignored): the mean of the frame's channels. Nothing for 0 channels.
void mono_mean(std::span<const float> interleaved, std::size_t channels, std::vector<float>& mono);

}  // namespace quillon
