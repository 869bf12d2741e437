// start_stt, the capture pump and the speech-to-text run it starts.
#include "desktop/native/app/speech/speech_commands.hpp"

#include "core/util/json.hpp"
#include "core/util/log.hpp"
#include "desktop/native/account/secret_lane.hpp"
#include "desktop/native/account/secure_settings.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <fmt/format.h>

#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace quillon {

namespace asio = boost::asio;

namespace {

std::string json_text(const std::string& text) {
  // The writer replaces invalid UTF-8 with U+FFFD, so peer texts reach the page well-formed.
  return json::write_compact(nlohmann::json(text));
}

// Everything the capture thread owns.
struct PumpJob {
  std::unique_ptr<AudioSource> microphone;
  StopFlag stop;
  soniox::ChunkSender channel;
};

// The capture thread's body: the pump on an io_context of its own (the microphone's pulls wait
// on its timers). The run time goes first, then the flag, then the sending end, which closes the
// channel for the session.
void stt_capture_thread(PumpJob job) {
  try {
    asio::io_context runtime(1);
    asio::co_spawn(runtime, pump_stt_audio(std::move(job.microphone), job.stop, job.channel),
                   asio::detached);
    runtime.run();
  } catch (const std::exception& e) {
    log::error("[STT] Capture pump failed: {}", e.what());
  }
  job.microphone.reset();
  job.stop.reset();
}

}  // namespace

Result<SecretBytes> read_speech_key(SecretBackend& secrets, const SecretCall& call) {
  auto key = secrets.lookup(kSecureSettingService, kSpeechKeySetting, call);
  if (!key) return fail("Credential not found: {}", key.error());
  return key;
}

asio::awaitable<void> pump_stt_audio(std::unique_ptr<AudioSource> microphone,
                                     std::shared_ptr<const std::atomic<bool>> stop,
                                     soniox::ChunkSender& channel) {
  while (!stop->load()) {
    AudioSource::Chunk chunk = co_await microphone->next_chunk();
    if (chunk.is_end()) break;
    // Ends when the session has let go, or at a stop while a stalled session leaves no slot.
    if (!channel.send(std::move(chunk).take_pcm(), *stop)) break;
  }
  microphone.reset();  // closes the device stream
}

asio::awaitable<void> run_stt_task(std::shared_ptr<Emitter> events, SpeechServices services,
                                   std::string language, soniox::ChunkReceiver audio,
                                   std::shared_ptr<const std::atomic<bool>> stop) {
  Status outcome;
  // Read on a lane of its own: a keyring's prompt waits for the person without holding this pool
  // thread, and a stop meanwhile ends the run as any stop does (and keeps a prompt that has not
  // opened yet from opening).
  SecretLane lane;
  const SecretCall call{services.secrets->prompt_mark(), stop};
  auto read = lane.run_until<Result<SecretBytes>>(
      [secrets = services.secrets, call] { return read_speech_key(*secrets, call); }, stop);
  std::optional<Result<SecretBytes>> key = co_await std::move(read);
  if (!key) {
    events->emit("stt-stopped", "null");
    co_return;
  }
  if (!*key) {
    outcome = std::move(*key).take_error();
  } else {
    // Named, not temporaries inside the co_await expression: GCC 12 destroys such temporaries
    // twice across the suspension.
    soniox::TranscriptSink report = [events](const std::string& transcript) {
      events->emit("stt-transcript", json_text(transcript));
    };
    auto session = soniox::run_stt_session(std::move(services.stt), std::move(*key).value(),
                                           std::move(language), std::move(audio), stop,
                                           std::move(report));
    outcome = co_await std::move(session);
  }
  if (!outcome) {
    log::error("[STT] Error: {}", outcome.error());
    events->emit("engine-error", json_text(fmt::format("STT error: {}", outcome.error())));
  }
  events->emit("stt-stopped", "null");
}

Result<std::string> start_stt(const TranslateState& state, std::shared_ptr<Emitter> events,
                              const SpeechServices& services, asio::any_io_executor executor,
                              std::string language, const std::optional<std::string>& device_name) {
  // Two short holds of the lock: the running session is told to stop, then the new flag becomes
  // current before anything can fail, so a stop_stt from now on reaches this run.
  state.stt_stop_flag->with([](StopFlag& held) {
    if (held) held->store(true);
  });
  auto stop = std::make_shared<std::atomic<bool>>(false);
  state.stt_stop_flag->set(stop);

  std::optional<std::string> name = device_name;
  if (name && (name->empty() || *name == "default")) name.reset();
  auto opened = services.open_microphone(name, state.input_level);
  if (auto* error = std::get_if<EngineErrorKind>(&opened)) {
    return fail("Mic error: {}", error->display());
  }
  auto [sender, receiver] = soniox::make_chunk_channel(soniox::kSttChannelSlots);
  PumpJob job{std::move(std::get<OpenedSource>(opened).source), stop, std::move(sender)};
  try {
    // Never joined: the thread ends on its own once the flag is raised or the session is gone.
    std::thread(stt_capture_thread, std::move(job)).detach();
  } catch (const std::system_error& e) {
    // The job (microphone included) was released with the thread that never started.
    return fail("Failed to start capture: {}", e.what());
  }
  asio::co_spawn(asio::make_strand(executor),
                 run_stt_task(std::move(events), services, std::move(language),
                              std::move(receiver), stop),
                 asio::detached);
  return std::string("started");
}

}  // namespace quillon
