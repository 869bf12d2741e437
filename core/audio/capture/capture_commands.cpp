/*
 * Fetches each list afresh and turns it into a JSON array through the to_json overload for its
 * item type.
 */
#include "core/audio/capture/capture_commands.hpp"

#include "core/audio/capture/app_lists.hpp"
#include "core/audio/capture/mic_source.hpp"

namespace quillon {
namespace {

template <class List>
nlohmann::ordered_json to_array(const List& list) {
  // Starting from an explicit array makes an empty list come out as [] instead of null.
  auto array = nlohmann::ordered_json::array();
  for (const auto& item : list) array.push_back(to_json(item));
  return array;
}

}  // namespace

nlohmann::ordered_json get_mic_devices() { return to_array(list_input_devices()); }
nlohmann::ordered_json get_app_audio_sessions() { return to_array(app_audio_sessions()); }
nlohmann::ordered_json get_running_apps() { return to_array(running_apps()); }

}  // namespace quillon
