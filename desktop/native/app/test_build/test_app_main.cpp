// quillon_test_app: the product with the test build's services, for the end-to-end test and the
// benchmarks. With QUILLON_TEST_HOOK_DIR set, it also runs page scripts handed over as files:
// the test writes "<n>.js" (n = 0, 1, ... in turn; the body of an async function), the app
// answers "<n>.json" = {"ok": true, "value": <returned value>} or {"ok": false, "error": text}.
// Each answer file appears whole (written aside, then renamed).
#include "desktop/native/app/startup.hpp"
#include "desktop/native/app/test_build/test_services.hpp"

#include <glib.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

namespace quillon {
const AssetSet& page_assets();  // generated from desktop/ui/dist at build time
}

namespace {

namespace fs = std::filesystem;

// GTK thread only.
struct PageHook {
  quillon::Shell* shell = nullptr;
  fs::path dir;
  unsigned next = 0;
  bool busy = false;
};

void answer(PageHook& hook, unsigned index, const nlohmann::json& reply) {
  const fs::path done = hook.dir / (std::to_string(index) + ".json");
  const fs::path aside = hook.dir / (std::to_string(index) + ".json.tmp");
  std::ofstream(aside, std::ios::binary) << reply.dump();
  std::error_code ec;
  fs::rename(aside, done, ec);
}

gboolean poll_hook(gpointer data) {
  auto& hook = *static_cast<PageHook*>(data);
  if (hook.busy) return G_SOURCE_CONTINUE;
  const unsigned index = hook.next;
  const fs::path script = hook.dir / (std::to_string(index) + ".js");
  std::error_code ec;
  if (!fs::exists(script, ec)) return G_SOURCE_CONTINUE;
  std::ifstream in(script, std::ios::binary);
  std::ostringstream body;
  body << in.rdbuf();
  hook.busy = true;
  hook.next = index + 1;
  hook.shell->run_page_function(body.str(), [&hook, index](bool ok, std::string result) {
    nlohmann::json reply = {{"ok", ok}};
    if (ok) {
      reply["value"] = nlohmann::json::parse(result, nullptr, false);
    } else {
      reply["error"] = result;
    }
    answer(hook, index, reply);
    hook.busy = false;
  });
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main() {
  quillon::AppWiring wiring = quillon::app_wiring(quillon::test_build::test_build_services);
  if (const char* dir = std::getenv("QUILLON_TEST_HOOK_DIR"); dir && *dir) {
    wiring.after_show = [hook = new PageHook{nullptr, dir}](quillon::Shell& shell) {
      hook->shell = &shell;
      g_timeout_add(20, &poll_hook, hook);  // lives as long as the process
    };
  }
  return quillon::run(quillon::page_assets(), std::move(wiring));
}
