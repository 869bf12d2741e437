/*
 * Supplies the engine and the page's commands with real audio devices, a Google provider and an
 * account server. The factories return closures that open nothing until they are called.
 * production_services gathers them into one AppServices, make_engine_context joins that bundle
 * with the shared TranslateState, and register_app_commands puts the command bodies into a
 * registry. The bundle must be filled before the last two run, because both copy out of it.
 */
#include "desktop/native/app/app_services.hpp"

#include "core/audio/capture/app_audio_source.hpp"
#include "core/audio/capture/capture_commands.hpp"
#include "core/audio/capture/mic_source.hpp"
#include "core/audio/player/audio_player.hpp"
#include "core/util/log.hpp"
#include "desktop/native/account/email_login.hpp"
#include "desktop/native/account/libsecret_backend.hpp"
#include "desktop/native/app/engine/engine_commands.hpp"
#include "desktop/native/app/engine/session_server.hpp"

#include <string>
#include <utility>

namespace quillon {
namespace {

// The application's one AudioPlayer behind the engine's player seam.
class PlayerForEngine final : public EnginePlayer {
 public:
  explicit PlayerForEngine(std::shared_ptr<AudioPlayer> player) : player_(std::move(player)) {}
  Status play_chunk(std::span<const std::uint8_t> pcm, std::uint32_t source_rate,
                    std::uint16_t channels) override {
    return player_->play_chunk(pcm, source_rate, channels);
  }
  std::uint64_t buffered_ms() override { return player_->buffered_ms(); }
  std::shared_ptr<const std::atomic<float>> output_level() const override {
    return player_->output_level();
  }
  void stop() override { player_->stop(); }

 private:
  // Shared with the state's own slot, so stop() here silences the same player the state holds, and
  // the player lives as long as either side keeps it.
  std::shared_ptr<AudioPlayer> player_;
};

OpenedSource opened(auto source) {
  // Taken before the source is moved: braced initialisers run left to right, so calling
  // stop_flag() inside the braces would use a pointer already moved from.
  StopFlag flag = source->stop_flag();
  return OpenedSource{std::move(source), std::move(flag)};
}

}  // namespace

AudioPlayerFactory pulse_player_factory() {
  return [](float volume, float speed) -> std::shared_ptr<AudioPlayer> {
    auto player = AudioPlayer::create();
    if (!player) {
      // A failed open is logged and becomes nullptr, so callers must test the result before using
      // it.
      log::warn("[AUDIO] No output player: {}", player.error());
      return nullptr;
    }
    (*player)->set_volume(volume);
    (*player)->set_speed(speed);
    return std::move(player).value();
  };
}

CaptureFactory device_capture_factory() {
  CaptureFactory capture;
  capture.open_microphone = [](const std::optional<std::string>& device_name, InputLevel level)
      -> std::variant<OpenedSource, EngineErrorKind> {
    auto source = RealMicrophoneSource::start(device_name, std::move(level));
    // Failure travels in the variant's second alternative, so the engine receives the source's own
    // error text wrapped as an audio error.
    if (!source) return EngineErrorKind::audio(source.error());
    return opened(std::move(source).value());
  };
  capture.open_application = [](std::uint32_t pid, InputLevel level)
      -> std::variant<OpenedSource, EngineErrorKind> {
    auto source = AppAudioSource::create(16000, 1, pid, true, std::move(level));
    if (!source) return EngineErrorKind::audio(source.error());
    return opened(std::move(source).value());
  };
  return capture;
}

LiveProviderFactory google_provider_factory(google::LiveEndpoint endpoint,
                                            google::LiveTimings timings) {
  // The endpoint and timings are kept in the closure and reused, while the key arrives with each
  // call and is not stored here; every call builds a separate provider.
  return [endpoint = std::move(endpoint),
          timings](const SecretBytes& key) -> std::unique_ptr<LiveProvider> {
    return std::make_unique<google::GoogleProvider>(key.view(), endpoint, timings);
  };
}

AppServices production_services() {
  AppServices services;
  services.capture = device_capture_factory();
  services.connect = make_session_connector();
  services.make_provider = google_provider_factory();
  services.account = AccountServer::production();
  services.speech.secrets = std::make_shared<LibsecretBackend>();
  // Must follow the capture assignment above, since it copies the opener; placed earlier it would
  // copy an empty one.
  services.speech.open_microphone = services.capture.open_microphone;
  return services;
}

std::shared_ptr<const EngineContext> make_engine_context(const TranslateState& state,
                                                         Emitter& events,
                                                         const AppServices& services) {
  auto context = std::make_shared<EngineContext>();
  context->shared.engine_state = state.engine_state;
  context->shared.input_level = state.input_level;
  context->shared.session = state.session;
  context->shared.capture_stop = state.capture_stop;
  // The state's player is set once at creation and never replaced, so one adapter serves the run.
  if (auto player = state.audio_player->get()) {
    context->shared.audio_player->set(std::make_shared<PlayerForEngine>(std::move(player)));
  }
  // The page's event road lives for the whole run: shared without ownership.
  context->services.emitter = std::shared_ptr<Emitter>(std::shared_ptr<Emitter>{}, &events);
  context->services.capture = services.capture;
  context->services.connect = services.connect;
  context->services.make_provider = services.make_provider;
  return context;
}

Status register_app_commands(CommandRegistry& registry, std::shared_ptr<const EngineContext> engine,
                             const AppServices& services) {
  // Stops at the first failure. Bodies added before it stay in the registry, so a failed registry
  // should not go on to a dispatcher.
  if (auto s = register_engine_commands(registry, std::move(engine)); !s) return s;
  if (auto s = registry.add("get_mic_devices", [] { return get_mic_devices(); }); !s) return s;
  if (auto s = registry.add("get_app_audio_sessions", [] { return get_app_audio_sessions(); }); !s) {
    return s;
  }
  if (auto s = registry.add("get_running_apps", [] { return get_running_apps(); }); !s) return s;
  // A copy for the closure below, which runs long after the `services` reference may have ended.
  const AccountServer account = services.account;
  // Both parameters are text and registration compares types only, so swapping them would still
  // register; they must keep the row's order.
  return registry.add("desktop_email_login", [account](std::string email, std::string password) {
    return desktop_email_login(account, std::move(email), std::move(password));
  });
}

}  // namespace quillon
