#include "desktop/native/app/startup.hpp"

#include "core/util/log.hpp"
#include "desktop/native/app/dotenv.hpp"
#include "desktop/native/config/folders.hpp"
#include "desktop/native/platform/app_context.hpp"
#include "desktop/native/platform/page_channel.hpp"

#include <glib.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace quillon {
namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  end_process(101);
}

struct ContextJob {
  const AssetSet* assets;
  std::optional<Result<AppContext>> result;
};

// Builds the application context on a thread of its own with an 8 MiB stack and waits for it.
Result<AppContext> build_context_on_thread(const AssetSet& assets) {
  ContextJob job{&assets, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStackBytes);
  pthread_t thread{};
  const int rc = pthread_create(
      &thread, &attr,
      [](void* data) -> void* {
        auto* j = static_cast<ContextJob*>(data);
        pthread_setname_np(pthread_self(), "gen-app-context");
        j->result.emplace(build_app_context(*j->assets));
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  return std::move(*job.result);
}

ShellOptions shell_options(const AppContext& context) {
  const std::filesystem::path data = g_get_user_data_dir();
  const std::filesystem::path cache = g_get_user_cache_dir();
  ShellOptions options{context.start_url, context.origin, data / "Quillon" / "webview", cache / "Quillon" / "webview"};
#ifdef QUILLON_DEV_SERVER
  // Development builds only: the page from the development server, when asked for.
  if (const char* dev = std::getenv("QUILLON_DEV_SERVER"); dev && std::string(dev) == "1") {
    options.start_url = context.dev_url;
    options.origin = context.dev_url.substr(0, context.dev_url.size() - 1);  // no trailing "/"
  }
#endif
  return options;
}

}  // namespace

void place_show_and_focus(Shell& shell) {
  if (const auto monitor = shell.current_monitor()) {
    shell.set_outer_position(place_main_window(*monitor, shell.outer_size()));
  }
  shell.show();
  shell.focus();
}

int run(const AssetSet& assets, AppWiring wiring) {
  std::error_code ec;
  if (const auto here = std::filesystem::current_path(ec); !ec) {
    (void)load_dotenv(here);  // whatever the load reports, start-up goes on
  }
  if (wiring.read_settings) wiring.read_settings();

  // The page's event road lives until the process ends: command threads may still hold
  // replies or emit events while the process exits, so it is never destroyed.
  auto* channel = new PageChannel();
  CommandHandler commands = wiring.build_commands ? wiring.build_commands(*channel) : CommandHandler{};

  auto context = build_context_on_thread(assets);
  if (!context) fatal("failed to create the generated application context: " + context.error());

  ShellOptions options = shell_options(*context);
  if (wiring.page_console) options.console = *wiring.page_console;
  auto shell = Shell::create(*context, *channel, std::move(commands), wiring.on_window_event, options);
  if (!shell) fatal("error while running the application: " + shell.error());

  (*shell)->run([&wiring](Shell& s) {
    if (auto dir = resource_dir(); dir && wiring.init_first_run_config) wiring.init_first_run_config(*dir);
    place_show_and_focus(s);
    if (wiring.after_show) wiring.after_show(s);
  });
  log::flush();
  return 0;
}

}  // namespace quillon
