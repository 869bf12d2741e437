// tts_play and the registration of the speech commands.
#include "desktop/native/app/speech/speech_commands.hpp"

#include "core/audio/player/audio_player.hpp"
#include "desktop/native/account/secret_lane.hpp"

#include <boost/asio/this_coro.hpp>

#include <utility>

namespace quillon {

namespace asio = boost::asio;

asio::awaitable<Result<std::string>> tts_play(TranslateState state, SpeechServices services,
                                              std::string text, std::string language,
                                              std::string voice) {
  // Read on a lane of its own, as start_stt's key: a keyring's prompt may wait minutes for the
  // person, and this pool runs every asynchronous command.
  SecretLane lane;
  auto reading = lane.run<Result<SecretBytes>>(
      [secrets = services.secrets, call = SecretCall{services.secrets->prompt_mark(), nullptr}] {
        return read_speech_key(*secrets, call);
      });
  Result<SecretBytes> key = co_await std::move(reading);
  if (!key) co_return fail("TTS failed: {}", key.error());
  auto speech = co_await soniox::synthesize_speech(std::move(services.tts), std::move(key).value(),
                                                   std::move(text), std::move(language),
                                                   std::move(voice));
  if (!speech) co_return fail("TTS failed: {}", speech.error());
  std::vector<std::uint8_t>& pcm = speech.value();
  // The player's lock is released before the speech's is taken: never both at once.
  state.audio_player->with([&pcm](const std::shared_ptr<AudioPlayer>& player) {
    // The player logs its own problems; they do not fail the command.
    if (player) (void)player->play_chunk(pcm, 24000, 1);
  });
  state.last_tts_audio->set(std::move(pcm));
  co_return std::string("ok");
}

Status register_speech_commands(CommandRegistry& registry, const TranslateState& state,
                                std::shared_ptr<Emitter> events, SpeechServices services) {
  if (auto s = registry.add(
          "start_stt",
          [state, events, services](std::string /*apiKey*/, std::string language,
                                    std::optional<std::string> device_name)
              -> asio::awaitable<Result<std::string>> {
            auto executor = co_await asio::this_coro::executor;
            co_return start_stt(state, events, services, executor, std::move(language),
                                device_name);
          });
      !s) {
    return s;
  }
  return registry.add("tts_play",
                      [state, services](const std::string& text, const std::string& language,
                                        const std::string& voice,
                                        const std::string& /*apiKey*/) {
                        return tts_play(state, services, text, language, voice);
                      });
}

}  // namespace quillon
