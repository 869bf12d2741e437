// The speech-service commands: start_stt (a speech-to-text run on a microphone, reported to the
// page as "stt-transcript", "engine-error" and "stt-stopped") and tts_play (speech for a text,
// played and kept for save_tts_as). stop_stt lives with the status commands and raises the same
// flag in TranslateState::stt_stop_flag.
//
// Threads of one speech-to-text run: start_stt on the async pool; the capture pump on a thread of
// its own with an io_context of its own, feeding a channel of 64 chunks; the service session and
// its audio sender on one strand of the async pool. They meet only in the channel and the stop
// flag.
//
// The speech services' key is a secure setting of its own (kSpeechKeySetting), read when a run
// or a request starts; the page's apiKey arguments are accepted and not used. It is never
// logged, never put in an event and never stored anywhere else.
#pragma once

#include "core/audio/audio_source.hpp"
#include "core/engine/emitter.hpp"
#include "core/provider/soniox/chunk_channel.hpp"
#include "core/provider/soniox/stt_client.hpp"
#include "core/provider/soniox/tts_client.hpp"
#include "core/util/result.hpp"
#include "desktop/native/account/secret_backend.hpp"
#include "desktop/native/app/command_registry.hpp"
#include "desktop/native/app/engine/engine_context.hpp"
#include "desktop/native/app/translate_state.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>

namespace quillon {

// The secure setting that holds the speech services' key.
inline constexpr const char* kSpeechKeySetting = "sonioxApiKey";

// The collaborators of the speech commands. Production: the Secret Service, the microphone and
// the service endpoints; tests: an in-memory store, a scripted microphone and loopback fakes.
struct SpeechServices {
  std::shared_ptr<SecretBackend> secrets;
  // Opens the microphone named `device_name`, or the default input device without a name.
  std::function<std::variant<OpenedSource, EngineErrorKind>(
      const std::optional<std::string>& device_name, InputLevel level)>
      open_microphone;
  soniox::SttEndpoint stt;
  soniox::TtsEndpoint tts;
};

// The speech key from `secrets`, or "Credential not found: <store's reason>". May wait for the
// person at a keyring's prompt: the commands read it on a lane of its own (secret_lane.hpp).
[[nodiscard]] Result<SecretBytes> read_speech_key(SecretBackend& secrets,
                                                  const SecretCall& call = {});

// The capture pump: pulls `microphone` and sends every chunk, empty ones included, into the
// channel until the stop flag is seen (looked at before each pull, and while a full channel
// blocks it), the source ends or the receiver is gone. Releases the microphone when it ends.
boost::asio::awaitable<void> pump_stt_audio(std::unique_ptr<AudioSource> microphone,
                                            std::shared_ptr<const std::atomic<bool>> stop,
                                            soniox::ChunkSender& channel);

// One speech-to-text run after start_stt: reads the key, runs the session, reports a failure as
// "engine-error" ("STT error: <message>", logged as "[STT] Error: <message>") and always ends
// with "stt-stopped". The key is read off this thread; a stop while the read waits for the
// person at a keyring's prompt ends the run at once (an open prompt stays; one not yet open is
// never opened). Runs on a strand.
boost::asio::awaitable<void> run_stt_task(std::shared_ptr<Emitter> events,
                                          SpeechServices services, std::string language,
                                          soniox::ChunkReceiver audio,
                                          std::shared_ptr<const std::atomic<bool>> stop);

// The body of start_stt on the async pool `executor`: stops the current run, makes a new flag
// current, opens the microphone (absent, empty or "default" name: the default device), starts
// the capture thread and spawns run_stt_task on a new strand of `executor`. "started", or
// "Mic error: <audio error text>" when the microphone cannot be opened.
[[nodiscard]] Result<std::string> start_stt(const TranslateState& state,
                                            std::shared_ptr<Emitter> events,
                                            const SpeechServices& services,
                                            boost::asio::any_io_executor executor,
                                            std::string language,
                                            const std::optional<std::string>& device_name);

// The body of tts_play: "ok" once the speech is queued on the player (when there is one) and
// stored in TranslateState::last_tts_audio; "TTS failed: <reason>" otherwise, the stored speech
// then left as it was. The key is read off the pool, which stays free while a keyring's prompt
// waits for the person.
boost::asio::awaitable<Result<std::string>> tts_play(TranslateState state,
                                                     SpeechServices services, std::string text,
                                                     std::string language, std::string voice);

// Registers start_stt and tts_play bound to `state`; `events` carries the speech-to-text events.
[[nodiscard]] Status register_speech_commands(CommandRegistry& registry,
                                              const TranslateState& state,
                                              std::shared_ptr<Emitter> events,
                                              SpeechServices services);

}  // namespace quillon
