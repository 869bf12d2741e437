// The application source's capture on a PulseAudio server, PulseAudio's own or PipeWire's
// (pipewire-pulse): every playback stream (sink-input) whose owner is in the application's process
// tree is recorded through a monitor stream, and the streams are mixed in time (StreamMixer) into
// the source's feed.
//
// A recording asks for 32-bit float in the rate, channel count and channel map of the output the
// stream plays on: both servers hand over a stream as that output mixes it (a mono stream on a
// stereo output as two equal channels), so neither converts anything. Mono is made here, as the
// mean of the channels, because the servers make it differently (PulseAudio averages, PipeWire
// sums at -3 dB each: a loud stream with the same signal in both channels came out 1.41 times
// louder and clipped). Each recording then goes to 16 kHz through a resampler of its own and is
// rounded to s16 with saturation, so the same stream gives the same samples on either server.
//
// A stream that moves to another output: PulseAudio ends its monitor, and the monitor's end wakes
// the capture thread, which records the stream again on its new output at once. PipeWire sends no
// sink-input event and keeps the recording, which follows the stream to its new output (in the
// format first asked for), so no audio is lost.
//
// Threads: this body runs on the "app-audio-capture" thread; the monitor streams' callbacks run
// on the connection's main-loop thread and only queue bytes (under the loop lock) and wake the
// capture thread. The capture thread takes the queued bytes under the loop lock, then converts
// and mixes them, sets the level and fills the feed's buffer after releasing it.
#include "core/audio/capture/app_capture_pulse.hpp"

#include "core/audio/capture/downmix.hpp"
#include "core/audio/capture/resampler.hpp"
#include "core/audio/capture/sink_inputs.hpp"
#include "core/audio/capture/stream_mixer.hpp"
#include "core/audio/pulse/pulse_connection.hpp"
#include "core/util/log.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace quillon {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kMixRate = 16000;  // StreamMixer's rate
constexpr int kAttempts = 3;
constexpr auto kReopenPause = 100ms;

// Wakes the capture thread: new bytes or a change in the sink-inputs or the monitors.
struct Wake {
  std::mutex mutex;
  std::condition_variable cv;
  bool data = false;
  bool changed = true;  // the first pass looks for streams

  void notify(bool change) {
    {
      std::lock_guard lock(mutex);
      (change ? changed : data) = true;
    }
    cv.notify_one();
  }
};

// The capture thread's side of one recording: the float frames taken from its monitor, made mono
// and brought to the mixer's rate.
class Conversion {
 public:
  Conversion(std::size_t channels, std::unique_ptr<Resampler> resampler)
      : frame_bytes_(channels * sizeof(float)), channels_(channels), resampler_(std::move(resampler)) {}

  // Loop lock held. Moves the whole frames of `pending` here; a partial frame waits for the rest.
  void take(std::vector<std::uint8_t>& pending) {
    const std::size_t whole = pending.size() / frame_bytes_ * frame_bytes_;
    if (whole == 0) return;
    const std::size_t had = taken_.size();
    taken_.resize(had + whole / sizeof(float));
    std::memcpy(taken_.data() + had, pending.data(), whole);
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(whole));
  }

  // Loop lock not needed. What was taken, as 16 kHz mono s16 (the resampler keeps the input it
  // has not used yet); empty when nothing is ready.
  std::vector<std::uint8_t> convert() {
    if (taken_.empty()) return {};
    mono_mean(taken_, channels_, mono_);
    taken_.clear();
    return resampler_->process_f32(mono_);
  }

 private:
  std::size_t frame_bytes_;
  std::size_t channels_;
  std::unique_ptr<Resampler> resampler_;
  std::vector<float> taken_;  // interleaved frames
  std::vector<float> mono_;
};

struct Monitor {
  pulse::StreamPtr stream;
  std::uint32_t sink = PA_INVALID_INDEX;  // the output the stream played on when attached
  std::vector<std::uint8_t> pending;      // float32 frames; guarded by the loop lock
  Wake* wake = nullptr;
  std::unique_ptr<Conversion> conversion;  // capture thread only
};

// Main-loop thread, loop lock held.
void on_monitor_read(pa_stream* stream, std::size_t, void* userdata) {
  auto* monitor = static_cast<Monitor*>(userdata);
  bool any = false;
  for (;;) {
    const void* data = nullptr;
    std::size_t bytes = 0;
    if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) break;
    if (data != nullptr) {
      const auto* first = static_cast<const std::uint8_t*>(data);
      monitor->pending.insert(monitor->pending.end(), first, first + bytes);
      any = true;
    }
    pa_stream_drop(stream);
  }
  if (any) monitor->wake->notify(false);
}

// Main-loop thread, loop lock held. The server ends a monitor whose stream moved to another
// output (or ended); the capture thread then looks again at once instead of waiting for data
// that will not come.
void on_monitor_state(pa_stream* stream, void* userdata) {
  if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
    static_cast<Monitor*>(userdata)->wake->notify(true);
  }
}

void on_subscription(pa_context*, pa_subscription_event_type_t, std::uint32_t, void* userdata) {
  static_cast<Wake*>(userdata)->notify(true);
}

class Capture {
 public:
  Capture(std::shared_ptr<pulse::PulseConnection> connection, AppCaptureFeed& feed,
          const AppCaptureTimings& timings)
      : connection_(std::move(connection)), feed_(feed), timings_(timings) {}

  ~Capture() {
    pulse::PulseConnection::Lock lock(*connection_);
    pa_context_set_subscribe_callback(connection_->context(), nullptr, nullptr);
    for (auto& [index, monitor] : monitors_) close(*monitor);
    monitors_.clear();
  }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  Status run() {
    {
      pulse::PulseConnection::Lock lock(*connection_);
      pa_context_set_subscribe_callback(connection_->context(), on_subscription, &wake_);
      pulse::OperationPtr op(pa_context_subscribe(connection_->context(),
                                                  PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr));
      if (!op) return fail("PulseAudio subscribe failed: {}", connection_->last_error());
    }
    log::info("AppAudioSource: watching pid={} for playback streams", feed_.pid());
    while (!feed_.stop_requested()) {
      bool changed = false;
      {
        std::unique_lock lock(wake_.mutex);
        auto until = std::chrono::steady_clock::now() + timings_.poll;
        if (reopen_at_) until = std::min(until, *reopen_at_);
        wake_.cv.wait_until(lock, until, [this] { return wake_.data || wake_.changed; });
        changed = wake_.changed;
        wake_.changed = false;
        wake_.data = false;
      }
      if (feed_.stop_requested()) break;
      {
        pulse::PulseConnection::Lock lock(*connection_);
        if (!connection_->ready()) {
          return fail("PulseAudio connection lost: {}", connection_->last_error());
        }
      }
      if (changed || (reopen_at_ && std::chrono::steady_clock::now() >= *reopen_at_)) {
        if (Status s = attach_tree_streams(); !s.ok()) return s;
      }
      mix_into_feed();
    }
    return {};
  }

 private:
  // Monitors every sink-input of the process tree that has none (any more); drops monitors whose
  // sink-input is gone, whose monitor the server ended or whose sink-input plays elsewhere now.
  Status attach_tree_streams() {
    auto inputs = pulse::list_sink_inputs(*connection_);
    if (!inputs) return fail("{}", inputs.error());
    // Only this thread changes monitors_ and members_; /proc is read before the loop lock is
    // taken, once per sink-input (its owner never changes).
    std::map<std::uint32_t, const pulse::SinkInput*> wanted;
    for (const pulse::SinkInput& input : *inputs) {
      if (!input.owner_pid) continue;
      auto member = members_.find(input.index);
      if (member == members_.end()) {
        const bool ours = stream_in_capture(*input.owner_pid, feed_.pid(), feed_.include_tree(),
                                            own_pid_, [](std::uint32_t pid) { return read_parent_pid(pid); });
        member = members_.emplace(input.index, ours).first;
      }
      if (member->second) wanted.emplace(input.index, &input);
    }
    std::erase_if(members_, [&](const auto& entry) {
      return std::none_of(inputs->begin(), inputs->end(),
                          [&](const pulse::SinkInput& input) { return input.index == entry.first; });
    });
    std::vector<pulse::SinkInfo> outputs;
    if (!wanted.empty()) {
      auto sinks = pulse::list_sinks(*connection_);
      if (!sinks) return fail("{}", sinks.error());
      outputs = std::move(sinks).value();
    }

    // Recordings that end here; what they still hold is mixed in once the loop lock is released.
    struct Ended {
      std::uint32_t index;
      std::unique_ptr<Conversion> conversion;
      bool gone;  // the stream is no longer part of the capture
    };
    std::vector<Ended> ended;
    {
      pulse::PulseConnection::Lock lock(*connection_);
      for (auto it = monitors_.begin(); it != monitors_.end();) {
        const auto input = wanted.find(it->first);
        const bool over = !PA_STREAM_IS_GOOD(pa_stream_get_state(it->second->stream.get()));
        if (input != wanted.end() && !over && input->second->sink == it->second->sink) {
          ++it;
          continue;
        }
        it->second->conversion->take(it->second->pending);
        ended.push_back({it->first, std::move(it->second->conversion), input == wanted.end()});
        if (input != wanted.end()) {
          log::info("AppAudioSource: stream {} left its output, recording it again", it->first);
        }
        close(*it->second);
        it = monitors_.erase(it);
      }
      // A monitor that the server keeps ending is opened again at most every kReopenPause, so a
      // stream it refuses to record cannot keep this thread and the server busy. A stream whose
      // output was not listed (made after the list) is looked at again after the same pause.
      const auto now = std::chrono::steady_clock::now();
      const auto retry_at = [this](std::chrono::steady_clock::time_point due) {
        reopen_at_ = reopen_at_ ? std::min(*reopen_at_, due) : due;
      };
      reopen_at_.reset();
      std::erase_if(opened_at_, [&](const auto& entry) { return !wanted.contains(entry.first); });
      for (const auto& [index, input] : wanted) {
        if (monitors_.contains(index)) continue;
        if (auto last = opened_at_.find(index); last != opened_at_.end() && now - last->second < kReopenPause) {
          retry_at(last->second + kReopenPause);
          continue;
        }
        const auto output = std::find_if(outputs.begin(), outputs.end(),
                                         [&](const pulse::SinkInfo& sink) { return sink.index == input->sink; });
        if (output == outputs.end()) {
          retry_at(now + kReopenPause);
          continue;
        }
        opened_at_[index] = now;
        if (auto monitor = open(*input, *output)) {
          log::info("AppAudioSource: recording stream {} of pid {} ({} Hz, {} channels)", index,
                    *input->owner_pid, output->sample_spec.rate, output->sample_spec.channels);
          monitors_.emplace(index, std::move(monitor));
        }
      }
    }
    const auto now = StreamMixer::Clock::now();
    for (Ended& recording : ended) {
      if (const auto pcm = recording.conversion->convert(); !pcm.empty()) mixer_.push(recording.index, pcm, now);
      if (recording.gone) mixer_.remove(recording.index);
    }
    return {};
  }

  // Loop lock held. Records `input` in the format of `output`, the sink it plays on.
  std::unique_ptr<Monitor> open(const pulse::SinkInput& input, const pulse::SinkInfo& output) {
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, output.sample_spec.rate, output.sample_spec.channels};
    if (pa_sample_spec_valid(&spec) == 0 || pa_channel_map_compatible(&output.channel_map, &spec) == 0) {
      log::warn("AppAudioSource: cannot record stream {}: its output's format is not valid", input.index);
      return nullptr;
    }
    auto resampler = Resampler::create(spec.rate, kMixRate);
    if (!resampler) return nullptr;
    auto monitor = std::make_unique<Monitor>();
    monitor->wake = &wake_;
    monitor->sink = input.sink;
    monitor->conversion = std::make_unique<Conversion>(spec.channels, std::move(resampler));
    monitor->stream.reset(
        pa_stream_new(connection_->context(), "Application capture", &spec, &output.channel_map));
    if (!monitor->stream) return nullptr;
    pa_stream* s = monitor->stream.get();
    if (pa_stream_set_monitor_stream(s, input.index) < 0) return nullptr;
    pa_stream_set_read_callback(s, on_monitor_read, monitor.get());
    pa_stream_set_state_callback(s, on_monitor_state, monitor.get());
    pa_buffer_attr attr{};
    attr.maxlength = std::numeric_limits<std::uint32_t>::max();
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(20000, &spec));
    attr.tlength = attr.prebuf = attr.minreq = std::numeric_limits<std::uint32_t>::max();
    // No device: the server records from the monitor of the sink the stream plays on.
    if (pa_stream_connect_record(s, nullptr, &attr, PA_STREAM_ADJUST_LATENCY) < 0) {
      pa_stream_set_read_callback(s, nullptr, nullptr);
      pa_stream_set_state_callback(s, nullptr, nullptr);
      log::warn("AppAudioSource: cannot record stream {}: {}", input.index, connection_->last_error());
      return nullptr;
    }
    return monitor;
  }

  // Loop lock held.
  static void close(Monitor& monitor) {
    pa_stream_set_read_callback(monitor.stream.get(), nullptr, nullptr);
    pa_stream_set_state_callback(monitor.stream.get(), nullptr, nullptr);
    if (pa_stream_get_state(monitor.stream.get()) != PA_STREAM_UNCONNECTED) {
      pa_stream_disconnect(monitor.stream.get());
    }
  }

  void mix_into_feed() {
    {
      pulse::PulseConnection::Lock lock(*connection_);
      for (auto& [index, monitor] : monitors_) monitor->conversion->take(monitor->pending);
    }
    const auto now = StreamMixer::Clock::now();
    for (auto& [index, monitor] : monitors_) {
      if (const auto pcm = monitor->conversion->convert(); !pcm.empty()) mixer_.push(index, pcm, now);
    }
    out_.clear();
    if (mixer_.mix(StreamMixer::Clock::now(), out_) > 0) feed_.deliver(out_);
  }

  std::shared_ptr<pulse::PulseConnection> connection_;
  AppCaptureFeed& feed_;
  AppCaptureTimings timings_;
  const std::uint32_t own_pid_ = static_cast<std::uint32_t>(::getpid());
  Wake wake_;
  std::map<std::uint32_t, std::unique_ptr<Monitor>> monitors_;
  std::map<std::uint32_t, bool> members_;  // sink-input → part of the capture
  std::map<std::uint32_t, std::chrono::steady_clock::time_point> opened_at_;  // last monitor opened
  // When the first wanted stream that waits for its kReopenPause may be opened again.
  std::optional<std::chrono::steady_clock::time_point> reopen_at_;
  StreamMixer mixer_;
  std::vector<std::uint8_t> out_;
};

}  // namespace

bool stream_in_capture(std::uint32_t owner, std::uint32_t chosen, bool include_tree,
                       std::uint32_t own_pid, const ParentLookup& parent_of) {
  if (owner == own_pid) return false;
  return include_tree ? in_process_tree(owner, chosen, parent_of) : owner == chosen;
}

Status run_capture_attempts(AppCaptureFeed& feed, const std::function<Status()>& attempt,
                            const AppCaptureTimings& timings) {
  for (int number = 1;; ++number) {
    if (feed.stop_requested()) return {};
    if (number > 1) {
      const std::chrono::milliseconds wait = timings.retry_waits[static_cast<std::size_t>(number - 2)];
      log::info("WASAPI loopback: retrying pid={} in {}ms (attempt {})", feed.pid(), wait.count(), number);
      std::this_thread::sleep_for(wait);
      if (feed.stop_requested()) return {};
    }
    try {
      Status outcome = attempt();
      if (outcome.ok()) return outcome;
      log::warn("WASAPI loopback attempt {} failed: {}", number, outcome.error());
      if (number == kAttempts) return fail("capture failed after {} attempts: {}", kAttempts, outcome.error());
    } catch (const std::exception& e) {
      log::error("WASAPI loopback attempt {} panicked: {}", number, e.what());
      if (number == kAttempts) return fail("capture panicked after {} attempts", kAttempts);
    }
  }
}

Status run_pulse_app_capture(AppCaptureFeed& feed, const AppCaptureTimings& timings) {
  return run_capture_attempts(
      feed,
      [&]() -> Status {
        auto connection = pulse::PulseConnection::connect("Quillon");
        if (!connection) return fail("{}", connection.error());
        Capture capture(std::move(connection).value(), feed, timings);
        return capture.run();
      },
      timings);
}

}  // namespace quillon
