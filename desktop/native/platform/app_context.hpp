// The application context: everything the shell runs on, fixed at build time and assembled once
// at start-up (window "main", page policy, permitted shell operations, embedded page).
#pragma once

#include "core/util/result.hpp"
#include "desktop/native/platform/assets.hpp"

#include <set>
#include <string>

namespace quillon {

struct WindowConfig {
  std::string label = "main";
  std::string title = "Quillon";
  int width = 486;  // logical pixels
  int height = 929;
  int min_width = 324;
  int min_height = 540;
  bool decorations = false;  // the page draws its own title bar
  bool visible = false;      // start-up places the window before showing it
};

struct AppContext {
  std::string product_name = "Quillon";
  std::string version;  // the build's product version, "major.minor.patch"
  std::string identifier = "com.quillon.app";
  WindowConfig window;
  std::string policy;           // Content-Security-Policy before per-response nonces
  std::string origin;           // the page's own origin: "quillon://localhost"
  std::string start_url;        // the embedded page shell
  std::string dev_url;          // the page's development server (used by dev builds only)
  std::set<std::string> permitted_shell_ops;
  const AssetSet* assets = nullptr;  // constant data; outlives the context
};

// The shell operations the page may call; anything else is refused.
const std::set<std::string>& default_shell_permissions();

// Assembles the context. Fails when the embedded page is unusable: no "/index.html", or a file
// whose compressed data does not decompress to its recorded size.
Result<AppContext> build_app_context(const AssetSet& assets);

}  // namespace quillon
