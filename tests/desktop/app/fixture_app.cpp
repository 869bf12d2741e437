// The application's start-up with the tests' own page and a few test commands. Driven by
// window_smoke_test through these environment variables:
//   QUILLON_TEST_REPORT  file that receives the page's report (JSON)
//   QUILLON_TEST_QUIT    file whose appearance lets "await_quit" answer with its text: how the
//                        page ends the run ("restart" or "close")
// Window events are appended to "<report>.window-events", one per line.
#include "core/util/log.hpp"
#include "desktop/native/app/startup.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace quillon_test {
const quillon::AssetSet& fixture_page_assets();
}

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

void write_file(const std::string& path, const std::string& text) {
  const std::string temp = path + ".tmp";
  std::ofstream(temp) << text;
  std::filesystem::rename(temp, path);
}

quillon::AppWiring fixture_wiring() {
  // The real settings reading and first-run file; the tests' own commands.
  quillon::AppWiring wiring = quillon::production_wiring();
  wiring.on_window_event = [](quillon::WindowEvent e) {
    std::ofstream(env("QUILLON_TEST_REPORT") + ".window-events", std::ios::app)
        << (e == quillon::WindowEvent::CloseRequested ? "close-requested" : "destroyed") << '\n';
  };
  wiring.build_commands = [](quillon::Emitter& events) -> quillon::CommandHandler {
    return [&events](quillon::CommandMessage& m) {
      if (m.name == "echo") {
        // Answer from another thread, the way the command thread does, with an event first.
        std::thread([&events, m = std::move(m)] {
          events.emit("echo-event", m.args.dump());
          m.reply({true, m.args.dump()});
        }).detach();
      } else if (m.name == "report") {
        write_file(env("QUILLON_TEST_REPORT"), m.args.dump());
        m.reply({true, "null"});
      } else if (m.name == "await_quit") {
        std::thread([m = std::move(m)] {
          for (int i = 0; i < 6000 && !std::filesystem::exists(env("QUILLON_TEST_QUIT")); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
          std::ifstream in(env("QUILLON_TEST_QUIT"));
          std::string ending;
          std::getline(in, ending);
          m.reply({true, nlohmann::json(ending).dump()});
        }).detach();
      } else if (m.name == "restart_app") {
        quillon::log::info("[RESTART] App restart requested by frontend sync monitor");
        quillon::end_process(0);
      } else {
        return false;
      }
      return true;
    };
  };
  return wiring;
}

}  // namespace

int main() { return quillon::run(quillon_test::fixture_page_assets(), fixture_wiring()); }
