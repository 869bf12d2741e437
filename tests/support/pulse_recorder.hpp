// Records a PulseAudio source (for example the null sink's monitor "qnull.monitor") as mono
// 32-bit floats at 48 kHz, for tests that check what really reached the output. Start it before
// playback: a monitor opened after a stream starts may miss its first second. Link quillon::pulse.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/audio/pulse/pulse_connection.hpp"

namespace quillon::test {

class PulseRecorder {
 public:
  static constexpr std::uint32_t kRate = 48000;

  static Result<std::unique_ptr<PulseRecorder>> start(const std::string& source_name) {
    auto connection = pulse::PulseConnection::connect("quillon-test-recorder");
    if (!connection) return std::move(connection).take_error();
    std::unique_ptr<PulseRecorder> self(new PulseRecorder(std::move(*connection)));
    pulse::PulseConnection::Lock lock(*self->connection_);
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, kRate, 1};
    self->stream_.reset(pa_stream_new(self->connection_->context(), "recorder", &spec, nullptr));
    if (!self->stream_) return fail("recorder: {}", self->connection_->last_error());
    pa_stream_set_read_callback(self->stream_.get(), &PulseRecorder::on_read, self.get());
    pa_stream_set_state_callback(
        self->stream_.get(),
        [](pa_stream*, void* userdata) { static_cast<pulse::PulseConnection*>(userdata)->signal(); },
        self->connection_.get());
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(20'000, &spec));
    if (pa_stream_connect_record(self->stream_.get(), source_name.c_str(), &attr,
                                 PA_STREAM_ADJUST_LATENCY) < 0) {
      return fail("recorder: {}", self->connection_->last_error());
    }
    pa_stream* stream = self->stream_.get();
    self->connection_->wait_for([stream] { return pa_stream_get_state(stream) != PA_STREAM_CREATING; },
                                std::chrono::milliseconds(3000));
    if (pa_stream_get_state(stream) != PA_STREAM_READY) {
      return fail("recorder: {}", self->connection_->last_error());
    }
    return self;
  }

  ~PulseRecorder() {
    pulse::PulseConnection::Lock lock(*connection_);
    if (stream_) {
      pa_stream_set_read_callback(stream_.get(), nullptr, nullptr);
      pa_stream_set_state_callback(stream_.get(), nullptr, nullptr);
      pa_stream_disconnect(stream_.get());
      stream_.reset();
    }
  }

  // Waits until the source delivers (a monitor may start late) and returns how many samples
  // were recorded so far; 0 after `timeout` without data.
  std::size_t wait_until_flowing(std::chrono::milliseconds timeout) {
    pulse::PulseConnection::Lock lock(*connection_);
    connection_->wait_for([&] { return samples_.size() >= kRate / 20; }, timeout);
    return samples_.size();
  }

  // Waits until `count` samples from index `from` on were recorded (or `timeout`); returns a
  // copy of them (fewer on time-out).
  std::vector<float> take(std::size_t count, std::chrono::milliseconds timeout, std::size_t from = 0) {
    pulse::PulseConnection::Lock lock(*connection_);
    connection_->wait_for([&] { return samples_.size() >= from + count; }, timeout);
    const std::size_t begin = std::min(from, samples_.size());
    const std::size_t end = std::min(from + count, samples_.size());
    return {samples_.begin() + static_cast<std::ptrdiff_t>(begin), samples_.begin() + static_cast<std::ptrdiff_t>(end)};
  }

 private:
  explicit PulseRecorder(std::shared_ptr<pulse::PulseConnection> connection)
      : connection_(std::move(connection)) {}

  static void on_read(pa_stream* stream, std::size_t, void* userdata) {
    auto* self = static_cast<PulseRecorder*>(userdata);
    const void* data = nullptr;
    std::size_t bytes = 0;
    while (pa_stream_readable_size(stream) > 0) {
      if (pa_stream_peek(stream, &data, &bytes) < 0) return;
      if (bytes == 0) break;
      if (data != nullptr) {
        const auto* values = static_cast<const float*>(data);
        self->samples_.insert(self->samples_.end(), values, values + bytes / sizeof(float));
      } else {
        self->samples_.insert(self->samples_.end(), bytes / sizeof(float), 0.0f);  // a hole
      }
      pa_stream_drop(stream);
    }
    self->connection_->signal();
  }

  std::shared_ptr<pulse::PulseConnection> connection_;
  pulse::StreamPtr stream_;
  std::vector<float> samples_;  // loop lock
};

}  // namespace quillon::test
