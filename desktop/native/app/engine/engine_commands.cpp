/*
 * Connects the page's engine commands to the session code. The start handler gathers loose
 * arguments into one StartRequest and passes it to the thread starter, whose status becomes the
 * command's result; the other two handlers simply forward.
 */
#include "desktop/native/app/engine/engine_commands.hpp"

#include "desktop/native/app/engine/engine_thread.hpp"
#include "desktop/native/app/engine/stop_commands.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

namespace quillon {

Status register_engine_commands(CommandRegistry& registry,
                                std::shared_ptr<const EngineContext> engine) {
  // The coroutine body reads `engine` through the closure, not through its own frame, so the
  // registry must keep this handler until a running call has ended.
  auto start = [engine](std::string target_lang, std::optional<std::string> source_lang,
                        std::optional<std::string> mode, std::optional<std::string> voice,
                        std::string server_url, std::string api_key, std::string platform,
                        std::optional<std::string> device_name,
                        std::optional<std::string> input_mode, std::optional<std::uint32_t> app_pid,
                        std::optional<std::string> agent_text) -> boost::asio::awaitable<Status> {
    StartRequest request;
    request.target_lang = std::move(target_lang);
    request.source_lang = source_lang.value_or("");
    // Optional arguments overwrite a field only when present, so an absent mode stays "translate"
    // and an absent voice stays "Tina".
    if (mode) request.mode = std::move(*mode);
    if (voice) request.voice = std::move(*voice);
    request.server_url = std::move(server_url);
    request.api_key = SecretBytes(std::string_view(api_key));
    // The argument reader's copy is this frame's; the key lives on only in SecretBytes.
    std::fill(api_key.begin(), api_key.end(), '\0');
    request.platform = std::move(platform);
    request.device_name = std::move(device_name);
    if (input_mode) request.input_mode = std::move(*input_mode);
    request.app_pid = app_pid;
    request.agent_text = std::move(agent_text);
    co_return start_translation(engine, std::move(request));
  };
  // The first failed registration is returned at once; commands added before it stay registered.
  if (auto s = registry.add("start_translation", std::move(start)); !s) return s;
  if (auto s = registry.add("stop_translation", [engine] { stop_translation(*engine); }); !s) {
    return s;
  }
  return registry.add("restart_app", [] { restart_app(); });
}

}  // namespace quillon
