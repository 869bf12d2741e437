// The microphone's PulseAudio side: the device list and the record stream behind
// RealMicrophoneSource::start.
#include "core/audio/capture/mic_source.hpp"
#include "core/audio/capture/sink_inputs.hpp"
#include "core/audio/pulse/pulse_connection.hpp"
#include "core/util/log.hpp"

#include <chrono>

namespace quillon {
namespace {

constexpr const char* kClientName = "Quillon";

// The record stream; the connection lives as long as it does. Its read callback calls into the
// source, which releases this stream first when it goes.
class PulseMicStream final : public CaptureStream {
 public:
  PulseMicStream(std::shared_ptr<pulse::PulseConnection> connection, pulse::StreamPtr stream)
      : connection_(std::move(connection)), stream_(std::move(stream)) {}
  ~PulseMicStream() override {
    // The lock keeps the main-loop thread out of the callbacks during teardown. They are cleared
    // before the disconnect, so its state change calls nothing, and the stream is released while
    // the lock is still held.
    pulse::PulseConnection::Lock lock(*connection_);
    pa_stream_set_read_callback(stream_.get(), nullptr, nullptr);
    pa_stream_set_state_callback(stream_.get(), nullptr, nullptr);
    pa_stream_disconnect(stream_.get());
    stream_.reset();
  }
  PulseMicStream(const PulseMicStream&) = delete;
  PulseMicStream& operator=(const PulseMicStream&) = delete;

 private:
  std::shared_ptr<pulse::PulseConnection> connection_;
  pulse::StreamPtr stream_;
};

struct StreamSetup {
  pulse::PulseConnection* connection = nullptr;
  RealMicrophoneSource* source = nullptr;
};

// PulseAudio main-loop thread, loop lock held.
void on_mic_read(pa_stream* stream, std::size_t, void* userdata) {
  auto* source = static_cast<RealMicrophoneSource*>(userdata);
  for (;;) {
    const void* data = nullptr;
    std::size_t bytes = 0;
    // Drains every waiting fragment. Zero bytes means the buffer is empty, and then nothing may be
    // dropped; a hole has a null pointer but a non-zero size, so it still reaches the drop below.
    if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
    // A hole (data == nullptr) carries no samples; it is skipped.
    if (data != nullptr) {
      source->on_input_f32(std::span(static_cast<const float*>(data), bytes / sizeof(float)));
    }
    // Moves on to the next fragment; without it, peek would return the same one again and the loop
    // would not end.
    pa_stream_drop(stream);
  }
}

void on_mic_state(pa_stream* stream, void* userdata) {
  auto* connection = static_cast<pulse::PulseConnection*>(userdata);
  if (pa_stream_get_state(stream) == PA_STREAM_FAILED) {
    log::error("Microphone stream error: {}", connection->last_error());
  }
  // Signals on every state change, not only on failure, so that the wait in start can test its
  // condition again.
  connection->signal();
}

}  // namespace

std::vector<MicDevice> list_input_devices() {
  std::vector<MicDevice> devices;
  auto connection = pulse::PulseConnection::connect(kClientName);
  if (!connection) return devices;
  auto sources = pulse::list_sources(**connection);
  if (!sources) return devices;
  for (const pulse::SourceInfo& source : *sources) {
    // Monitors replay our own output; a nameless source can't be chosen by name.
    if (source.is_monitor || source.description.empty()) continue;
    // The description doubles as the id because start looks a device up by its description.
    devices.push_back({source.description, source.description});
  }
  return devices;
}

Result<std::unique_ptr<RealMicrophoneSource>> RealMicrophoneSource::start(
    const std::optional<std::string>& device_name, SharedLevel input_level) {
  // Shared by three cases: no connection, no source list and no matching source. The text depends
  // only on whether a name was asked for.
  auto not_found = [&]() -> Error {
    return device_name ? fail("Device '{}' not found", *device_name) : fail("No input device");
  };
  auto connected = pulse::PulseConnection::connect(kClientName);
  if (!connected) return not_found();
  std::shared_ptr<pulse::PulseConnection> connection = std::move(connected).value();

  auto sources = pulse::list_sources(*connection);
  if (!sources) return not_found();
  std::optional<pulse::SourceInfo> chosen;
  if (device_name) {
    // If two sources share a description, the first in the server's order is taken.
    for (const pulse::SourceInfo& s : *sources) {
      if (!s.is_monitor && !s.description.empty() && s.description == *device_name) {
        chosen = s;
        break;
      }
    }
  } else {
    // The default is matched by the server's internal name, not the description. If it is a
    // monitor, nothing is chosen and the result is "No input device".
    auto fallback = connection->default_source();
    if (!fallback) return fail("{}", fallback.error());
    for (const pulse::SourceInfo& s : *sources) {
      if (!s.is_monitor && !fallback->name.empty() && s.name == fallback->name) {
        chosen = s;
        break;
      }
    }
  }
  if (!chosen) return not_found();

  // The server converts to float32 for us, at the source's own rate and channels.
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, chosen->sample_spec.rate,
                            chosen->sample_spec.channels};
  // Made before the stream because the read callback gets its address; moving the unique_ptr to
  // the caller leaves that address unchanged.
  auto source = std::make_unique<RealMicrophoneSource>(spec.rate, spec.channels, std::move(input_level));

  // Declared before `stream` and after `source`: on an early return the stream is released under
  // the lock, then the lock goes, then the source is destroyed.
  pulse::PulseConnection::Lock lock(*connection);
  pulse::StreamPtr stream(pa_stream_new(connection->context(), "Microphone", &spec,
                                        &chosen->channel_map));
  if (!stream) return fail("Build stream: {}", connection->last_error());
  // Both callbacks are set before connecting, so no state change or block is missed.
  pa_stream_set_state_callback(stream.get(), on_mic_state, connection.get());
  pa_stream_set_read_callback(stream.get(), on_mic_read, source.get());
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  // At 48000 Hz stereo float, 10 ms is 480 frames of 8 bytes, or 3840 bytes. The value -1 in the
  // other fields leaves the choice to the server; tlength, prebuf and minreq matter only for
  // playback.
  attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(10000, &spec));  // 10 ms blocks
  attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
  if (pa_stream_connect_record(stream.get(), chosen->name.c_str(), &attr,
                               PA_STREAM_ADJUST_LATENCY) < 0) {
    // The source is destroyed on return, so the stream must not keep a pointer to it.
    pa_stream_set_read_callback(stream.get(), nullptr, nullptr);
    pa_stream_set_state_callback(stream.get(), nullptr, nullptr);
    return fail("Build stream: {}", connection->last_error());
  }
  pa_stream* raw = stream.get();
  const bool settled = connection->wait_for(
      [raw] {
        const pa_stream_state_t state = pa_stream_get_state(raw);
        // Ends the wait on success and on failure alike; a stream still being created counts as
        // good and keeps it waiting.
        return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
      },
      pulse::PulseConnection::kDefaultTimeout);
  if (!settled || pa_stream_get_state(raw) != PA_STREAM_READY) {
    // Read before the clean-up calls, which could change the connection's last error.
    std::string reason = settled ? connection->last_error() : std::string("timed out");
    pa_stream_set_read_callback(raw, nullptr, nullptr);
    pa_stream_set_state_callback(raw, nullptr, nullptr);
    pa_stream_disconnect(raw);
    return fail("Build stream: {}", reason);
  }
  // From here the source owns the stream, and destroying the source stops the capture.
  source->attach(std::make_unique<PulseMicStream>(connection, std::move(stream)));
  return source;
}

}  // namespace quillon
