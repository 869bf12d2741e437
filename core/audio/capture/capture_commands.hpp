// Bodies of the synchronous capture commands; the dispatcher sends the returned value as the
// command's reply. None of them fails: an unreachable server or display gives fewer entries.
// Records keep their declared key order, hence ordered_json.
#pragma once

#include <nlohmann/json.hpp>

namespace quillon {

// `get_mic_devices`: [{"id", "name"}, ...], the microphones in the server's order.
[[nodiscard]] nlohmann::ordered_json get_mic_devices();
// `get_app_audio_sessions`: [{"pid", "name", "icon", "path", "role"}, ...], sorted by name.
[[nodiscard]] nlohmann::ordered_json get_app_audio_sessions();
// `get_running_apps`: [{"pid", "name"}, ...], sorted by name.
[[nodiscard]] nlohmann::ordered_json get_running_apps();

}  // namespace quillon
