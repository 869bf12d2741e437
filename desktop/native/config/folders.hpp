// Where the settings files live on Linux.
//
// The roaming application-data folder is $XDG_CONFIG_HOME when it is set and absolute, else
// $HOME/.config, else "." (the working folder). config.json lives in its "Quillon" folder, the
// equalizer files and save_path.txt in its "lexaro" folder. Every call reads the environment
// afresh (tests point XDG_CONFIG_HOME at a temporary folder). None of these creates anything.
#pragma once

#include "core/util/result.hpp"

#include <filesystem>

namespace quillon {

[[nodiscard]] std::filesystem::path roaming_dir();
[[nodiscard]] std::filesystem::path quillon_dir();  // roaming_dir() / "Quillon"
[[nodiscard]] std::filesystem::path lexaro_dir();   // roaming_dir() / "lexaro"

// The application's resource folder, in which the first-run settings file is looked for under
// "resources": the folder that holds the running executable, or for an installed program without
// resources/ there, the package's data folder <prefix>/share/quillon. Fails when /proc/self/exe
// cannot be read.
[[nodiscard]] Result<std::filesystem::path> resource_dir();

}  // namespace quillon
