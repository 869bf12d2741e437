/*
 * Plays a renderer's floats on PulseAudio streams and closes those streams without making the
 * caller wait. The host connects to the server and gives a device the connection and a shared
 * closer, which the device passes on to each stream it opens. The server's requests reach a
 * stream's write callback on the main loop thread, and the callback fills them from the attached
 * renderer. Control calls take the connection's loop lock, which guards the state shared with that
 * callback. A destroyed stream hands its PulseAudio stream and its share of the connection to the
 * closer's thread, which drains, disconnects and releases them.
 */
#include "core/audio/player/pulse_output.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <numbers>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/audio/pulse/pulse_connection.hpp"
#include "core/util/log.hpp"

namespace quillon {
namespace {

using pulse::PulseConnection;
using namespace std::chrono_literals;

constexpr std::uint16_t kStreamChannels = 2;
constexpr pa_usec_t kTargetLatencyUs = 40'000;
constexpr pa_usec_t kRequestUs = 10'000;
constexpr auto kStreamTimeout = 3000ms;
// Limits the wait for each stream. Jobs run one after another, so several closed together can add
// up to a multiple of this when the closer is destroyed.
constexpr auto kDrainTimeout = 250ms;

// Callbacks use this to make a thread waiting on the connection look at its condition again.
void signal_connection(PulseConnection* connection) { connection->signal(); }

}  // namespace

// Finishes closed streams on a thread of its own, so that closing never blocks the caller:
// waits (bounded) until the server has played what a stream holds, disconnects it and lets its
// connection go. Jobs run in the order they were handed over; the destructor finishes them all.
class StreamCloser {
 public:
  StreamCloser() = default;
  // The flag is set under the mutex so that the worker cannot miss it between testing its
  // condition and going to sleep. The worker leaves only with an empty queue, so the join waits
  // for the jobs still pending. Without a finished stream there is no thread to join.
  ~StreamCloser() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    ready_.notify_one();
    if (thread_.joinable()) thread_.join();
  }
  StreamCloser(const StreamCloser&) = delete;
  StreamCloser& operator=(const StreamCloser&) = delete;

  // Takes `stream` and `connection`, which it belongs to, to close them (`drain`: let the stream
  // play out first); the connection goes with the job, so its main loop is never stopped on the
  // caller's thread. Never blocks for long. False, both left with the caller, when no thread can
  // run the job.
  bool finish(std::shared_ptr<PulseConnection>& connection, pulse::StreamPtr& stream, bool drain) {
    std::lock_guard lock(mutex_);
    // The thread starts with the first job. It blocks on the mutex held here until that job is
    // queued, and nothing is moved out of the arguments before the start has succeeded, which is
    // what leaves them intact on failure.
    if (!thread_.joinable()) {
      try {
        thread_ = std::thread([this] { run(); });
      } catch (const std::system_error& e) {
        log::warn("AudioPlayer: closing the output without letting it play out: {}", e.what());
        return false;
      }
    }
    jobs_.push_back(Job{std::move(connection), std::move(stream), drain});
    ready_.notify_one();
    return true;
  }

 private:
  // A job holds no share of the closer: if it held the last one, the closer would be destroyed on
  // its own thread and try to join itself. The stream is declared after the connection so that it
  // is destroyed first.
  struct Job {
    std::shared_ptr<PulseConnection> connection;
    pulse::StreamPtr stream;
    bool drain = false;
  };

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      // The wait ended with no job, so stopping_ must be set; with jobs left, the loop goes on
      // despite the flag.
      if (jobs_.empty()) return;
      Job job = std::move(jobs_.front());
      jobs_.pop_front();
      // finish() is called with the loop lock held and then takes this mutex, while complete()
      // takes the loop lock. Keeping the mutex across that call would reverse the order and could
      // deadlock; it would also block callers for the whole drain.
      lock.unlock();
      complete(job);
      lock.lock();
    }
  }

  static void complete(Job& job) {
    {
      // The inner block ends the lock before the connection is released below, because the guard
      // must not outlive what it locks.
      PulseConnection::Lock lock(*job.connection);
      pa_stream* stream = job.stream.get();
      // The state is read again because the stream may have failed since it was queued, and only a
      // ready stream can be drained.
      if (job.drain && pa_stream_get_state(stream) == PA_STREAM_READY) {
        pulse::OperationPtr op(pa_stream_drain(
            stream,
            [](pa_stream*, int, void* userdata) { signal_connection(static_cast<PulseConnection*>(userdata)); },
            job.connection.get()));
        // Whether the drain completes or times out, closing goes on. The callback's pointer stays
        // valid meanwhile, since the job keeps the connection alive.
        if (op) job.connection->wait_operation(op.get(), kDrainTimeout);
      }
      // Disconnecting changes the state, so the callback goes first; the stream is then released
      // while its connection still exists and is locked.
      pa_stream_set_state_callback(stream, nullptr, nullptr);
      pa_stream_disconnect(stream);
      job.stream.reset();
    }
    job.connection.reset();  // stops its main loop: never from that loop's own thread
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

namespace {

class PulseOutputStream final : public OutputStream {
 public:
  static Result<std::unique_ptr<OutputStream>> open(std::shared_ptr<PulseConnection> connection,
                                                    std::shared_ptr<StreamCloser> closer,
                                                    const OutputConfig& config) {
    std::unique_ptr<PulseOutputStream> self(
        new PulseOutputStream(std::move(connection), std::move(closer), config));
    // On failure `self` is destroyed here, after connect() has given up the lock. The destructor
    // copes with a stream that was not created or did not become ready.
    if (auto status = self->connect(); !status) return std::move(status).take_error();
    return std::unique_ptr<OutputStream>(std::move(self));
  }

  ~PulseOutputStream() override {
    PulseConnection::Lock lock(*connection_);
    if (!stream_) return;
    // These two callbacks carry `this`, which is about to go while the stream lives on with the
    // closer. The state callback carries the connection, which travels with the job, so it can
    // stay for now.
    pa_stream_set_write_callback(stream_.get(), nullptr, nullptr);
    pa_stream_set_underflow_callback(stream_.get(), nullptr, nullptr);
    renderer_ = nullptr;
    if (underflows_ > 0) log::warn("AudioPlayer: the output ran dry {} times", underflows_);
    // From here on nothing of the renderer plays; the server still plays what it holds, ending
    // on the fade, while the closer waits for it off this thread.
    const bool drain = pa_stream_get_state(stream_.get()) == PA_STREAM_READY && wrote_;
    if (drain) append_fade();
    // The closer's thread needs the loop lock held here before it can work on the job, so the
    // connection cannot go away under this guard even though connection_ has been moved from.
    if (closer_->finish(connection_, stream_, drain)) return;
    // No thread could be started, so the stream is still owned here and is cut off at once,
    // without playing out.
    pa_stream_set_state_callback(stream_.get(), nullptr, nullptr);
    pa_stream_disconnect(stream_.get());
    stream_.reset();
  }

  PulseOutputStream(const PulseOutputStream&) = delete;
  PulseOutputStream& operator=(const PulseOutputStream&) = delete;

  [[nodiscard]] const OutputConfig& config() const noexcept override { return config_; }

  void attach(OutputRenderer* renderer) override {
    // The write callback runs under the same lock, so once this returns the previous renderer is
    // neither running nor called again. The stream does not own the renderer; it must stay alive
    // until it is replaced or the stream is destroyed.
    PulseConnection::Lock lock(*connection_);
    renderer_ = renderer;
  }

  // Runs the action on the caller's thread while the write callback is held off. It should be
  // short, since the stream has only about 40 ms of sound in reserve.
  void exclusive(const std::function<void()>& action) override {
    PulseConnection::Lock lock(*connection_);
    action();
  }

  Status play() override {
    PulseConnection::Lock lock(*connection_);
    if (pa_stream_get_state(stream_.get()) != PA_STREAM_READY) {
      return fail("stream is not ready: {}", connection_->last_error());
    }
    // The stream is connected corked, and 0 lifts that. A null operation means the request was not
    // sent, so it is tested before waiting.
    pulse::OperationPtr op(pa_stream_cork(
        stream_.get(), 0,
        [](pa_stream*, int, void* userdata) { signal_connection(static_cast<PulseConnection*>(userdata)); },
        connection_.get()));
    if (!op || !connection_->wait_operation(op.get(), kStreamTimeout)) {
      return fail("uncork failed: {}", connection_->last_error());
    }
    return {};
  }

 private:
  PulseOutputStream(std::shared_ptr<PulseConnection> connection,
                    std::shared_ptr<StreamCloser> closer, const OutputConfig& config)
      : connection_(std::move(connection)), closer_(std::move(closer)), config_(config) {}

  Status connect() {
    PulseConnection::Lock lock(*connection_);
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, config_.sample_rate,
                              static_cast<std::uint8_t>(config_.channels)};
    // The second test also catches counts that the narrowing cast hides: 258 channels would become
    // 2 in `spec` and look valid. It further keeps last_frame_ large enough for one frame. Both
    // come before the byte computations below, which need a valid spec.
    if (pa_sample_spec_valid(&spec) == 0 || config_.channels > last_frame_.size()) {
      return fail("unsupported stream format {} Hz/{} ch", config_.sample_rate, config_.channels);
    }
    pa_channel_map map;
    pa_channel_map_init_auto(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
    stream_.reset(pa_stream_new(connection_->context(), "Quillon output", &spec, &map));
    if (!stream_) return fail("{}", connection_->last_error());
    pa_stream_set_state_callback(
        stream_.get(),
        [](pa_stream*, void* userdata) { signal_connection(static_cast<PulseConnection*>(userdata)); },
        connection_.get());
    // Set before connecting so that the first request is not missed. Until a renderer is attached,
    // requests are answered with silence.
    pa_stream_set_write_callback(stream_.get(), &PulseOutputStream::on_write, this);
    pa_stream_set_underflow_callback(
        stream_.get(), [](pa_stream*, void* userdata) { ++static_cast<PulseOutputStream*>(userdata)->underflows_; },
        this);

    pa_buffer_attr attr;
    // The value -1 leaves a field to the server, and fragsize matters only for recording. At 48000
    // Hz a stereo frame takes 8 bytes, so tlength becomes 15360 bytes and minreq 3840.
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(kTargetLatencyUs, &spec));
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(pa_usec_to_bytes(kRequestUs, &spec));
    attr.fragsize = static_cast<std::uint32_t>(-1);
    // Starting corked keeps the stream silent until play(). The latency flag asks the server to
    // fit the sink's own buffering into the target, too.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_playback(stream_.get(), nullptr, &attr, flags, nullptr, nullptr) < 0) {
      return fail("{}", connection_->last_error());
    }
    pa_stream* stream = stream_.get();
    connection_->wait_for(
        [stream] {
          // Ends the wait on failure as well as on success, so a refused stream does not use up
          // the whole time-out.
          const pa_stream_state_t state = pa_stream_get_state(stream);
          return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        },
        kStreamTimeout);
    // Reading the state again covers both a failed stream and a wait that timed out.
    if (pa_stream_get_state(stream) != PA_STREAM_READY) {
      // Copied first, as the calls below could change the connection's last error.
      std::string reason = connection_->last_error();
      pa_stream_set_write_callback(stream, nullptr, nullptr);
      pa_stream_disconnect(stream);
      return fail("{}", reason);
    }
    return {};
  }

  // Main loop thread, loop lock held by PulseAudio.
  static void on_write(pa_stream* stream, std::size_t nbytes, void* userdata) {
    static_cast<PulseOutputStream*>(userdata)->write(stream, nbytes);
  }

  void write(pa_stream* stream, std::size_t nbytes) noexcept {
    const std::size_t frame_bytes = sizeof(float) * config_.channels;
    // The server may offer less room than asked, so the request is filled in pieces: of 3840
    // bytes, a first buffer of 2048 takes 256 stereo frames and leaves 1792 for the next round.
    // Less than a whole frame is left unwritten.
    while (nbytes >= frame_bytes) {
      void* data = nullptr;
      std::size_t n = nbytes;
      if (pa_stream_begin_write(stream, &data, &n) < 0 || data == nullptr) return;
      // The buffer can also be larger than requested, so the smaller size counts, cut to whole
      // frames.
      const std::size_t frames = std::min(n, nbytes) / frame_bytes;
      if (frames == 0) {
        // A buffer that was begun has to be either written or cancelled.
        pa_stream_cancel_write(stream);
        return;
      }
      auto* values = static_cast<float*>(data);
      const std::size_t count = frames * config_.channels;
      if (renderer_ != nullptr) {
        renderer_->render(std::span<float>(values, count), config_.channels);
      } else {
        std::fill(values, values + count, 0.0f);
      }
      // Kept for append_fade(), and copied before the write because the buffer goes back to
      // PulseAudio with it.
      std::copy(values + count - config_.channels, values + count, last_frame_.begin());
      pa_stream_write(stream, data, frames * frame_bytes, nullptr, 0, PA_SEEK_RELATIVE);
      wrote_ = true;
      nbytes -= frames * frame_bytes;
    }
  }

  // Loop lock held. Appends a 10 ms raised-cosine fall from the last frame written.
  void append_fade() {
    const std::size_t fade = std::max<std::size_t>(8, config_.sample_rate / 100);
    std::vector<float> tail(fade * config_.channels);
    for (std::size_t i = 0; i < fade; ++i) {
      const double shape = 0.5 * std::cos(std::numbers::pi * static_cast<double>(i) / fade) + 0.5;
      for (std::size_t c = 0; c < config_.channels; ++c) {
        tail[i * config_.channels + c] = static_cast<float>(shape * last_frame_[c]);
      }
    }
    // Without a free callback PulseAudio copies the data, so the local vector may go when this
    // returns.
    pa_stream_write(stream_.get(), tail.data(), tail.size() * sizeof(float), nullptr, 0,
                    PA_SEEK_RELATIVE);
  }

  std::shared_ptr<PulseConnection> connection_;
  std::shared_ptr<StreamCloser> closer_;
  OutputConfig config_;
  pulse::StreamPtr stream_;
  OutputRenderer* renderer_ = nullptr;  // guarded by the loop lock
  std::array<float, PA_CHANNELS_MAX> last_frame_{};
  // Set by silence as well as by rendered sound; false means there is no last frame to fade from.
  bool wrote_ = false;
  unsigned underflows_ = 0;  // loop lock
};

class PulseAudioDevice final : public AudioDevice {
 public:
  PulseAudioDevice(std::shared_ptr<PulseConnection> connection, std::shared_ptr<StreamCloser> closer,
                   pulse::DeviceInfo sink)
      : connection_(std::move(connection)), closer_(std::move(closer)), sink_(std::move(sink)) {}

  // The sink's rate with the two channels every stream is opened with.
  Result<OutputConfig> default_output_config() override {
    return OutputConfig{kStreamChannels, sink_.sample_spec.rate, SampleFormat::F32};
  }

  // The server converts any valid rate.
  Result<std::vector<OutputConfigRange>> supported_output_configs() override {
    return std::vector<OutputConfigRange>{{kStreamChannels, 1, PA_RATE_MAX, SampleFormat::F32}};
  }

  Result<std::unique_ptr<OutputStream>> open_output_stream(const OutputConfig& config) override {
    // The stream shares the device's connection and closer, so it can outlive both the device and
    // the host.
    return PulseOutputStream::open(connection_, closer_, config);
  }

 private:
  std::shared_ptr<PulseConnection> connection_;
  std::shared_ptr<StreamCloser> closer_;
  pulse::DeviceInfo sink_;
};

}  // namespace

PulseAudioHost::PulseAudioHost(std::string app_name, std::chrono::milliseconds connect_timeout)
    : app_name_(std::move(app_name)),
      connect_timeout_(connect_timeout),
      closer_(std::make_shared<StreamCloser>()) {}

PulseAudioHost::~PulseAudioHost() = default;

// Each device gets a connection of its own, shared with its streams. On the early returns after a
// successful connect, the local connection is simply dropped.
std::unique_ptr<AudioDevice> PulseAudioHost::default_output_device() {
  auto connection = PulseConnection::connect(app_name_, connect_timeout_);
  if (!connection) {
    log::warn("AudioPlayer: no PulseAudio server: {}", connection.error());
    return nullptr;
  }
  auto sink = (*connection)->default_sink();
  if (!sink) {
    log::warn("AudioPlayer: {}", sink.error());
    return nullptr;
  }
  if (sink->name.empty()) return nullptr;
  return std::make_unique<PulseAudioDevice>(std::move(*connection), closer_, std::move(*sink));
}

}  // namespace quillon
