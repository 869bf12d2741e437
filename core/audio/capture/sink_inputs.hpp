// The PulseAudio playback streams (sink-inputs) and the processes that own them, the outputs
// (sinks) they play on, and the PulseAudio sources (microphones). Each call asks the server once
// and waits for the answer.
//
// Thread contract: call without holding the connection's lock, never from a PulseAudio callback.
#pragma once

#include "core/audio/pulse/pulse_connection.hpp"
#include "core/util/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace quillon::pulse {

struct SinkInput {
  std::uint32_t index = 0;
  std::optional<std::uint32_t> owner_pid;  // application.process.id, when set and numeric
  std::uint32_t sink = PA_INVALID_INDEX;   // the output it plays on now
};

// An output and the format it mixes in: what a recording of one of its streams carries.
struct SinkInfo {
  std::uint32_t index = PA_INVALID_INDEX;
  pa_sample_spec sample_spec{};
  pa_channel_map channel_map{};
};

struct SourceInfo {
  std::string name;
  std::string description;
  bool is_monitor = false;
  pa_sample_spec sample_spec{};
  pa_channel_map channel_map{};
};

[[nodiscard]] Result<std::vector<SinkInput>> list_sink_inputs(PulseConnection& connection);
[[nodiscard]] Result<std::vector<SinkInfo>> list_sinks(PulseConnection& connection);
[[nodiscard]] Result<std::vector<SourceInfo>> list_sources(PulseConnection& connection);

// Pids that own a playback stream on the server reachable from this process; empty when none is.
[[nodiscard]] std::unordered_set<std::uint32_t> playing_process_pids();

}  // namespace quillon::pulse
