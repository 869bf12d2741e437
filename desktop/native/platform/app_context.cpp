/*
 * Checks the embedded page, then fills in the context with the version, page policy, addresses and
 * permitted operations. The checks come first, so a caller gets either a complete context or an
 * error.
 */
#include "desktop/native/platform/app_context.hpp"

#include "desktop/native/platform/page_policy.hpp"

namespace quillon {

const std::set<std::string>& default_shell_permissions() {
  static const std::set<std::string> ops = {
      "window.minimize", "window.close",  "window.show",          "window.destroy", "window.startDragging",
      "window.toggleMaximize", "window.interceptClose", "dialog.message", "dialog.ask", "dialog.save",
      "shell.open",
  };
  return ops;
}

Result<AppContext> build_app_context(const AssetSet& assets) {
  if (!find_asset(assets, "/index.html")) return fail("the embedded page has no /index.html");
  // The unpacked bytes are thrown away; this pass only proves that each file decompresses to its
  // recorded size, so damaged data is reported here and not at a later request.
  for (const auto& asset : assets.assets) {
    auto bytes = decompress_asset(asset);
    if (!bytes) return std::move(bytes).take_error();
  }
  AppContext context;
  context.version = QUILLON_VERSION;
  context.policy = base_policy(default_policy_hosts());
  context.origin = "quillon://localhost";
  context.start_url = "quillon://localhost/index.html";
  context.dev_url = "http://localhost:1420/";
  context.permitted_shell_ops = default_shell_permissions();
  context.assets = &assets;
  return context;
}

}  // namespace quillon
