// The application's start-up with the tests' own page and a few test commands. Driven by
// window_smoke_test through these environment variables:
//   QUILLON_TEST_REPORT  file that receives the page's report (JSON)
//   QUILLON_TEST_QUIT    file whose appearance lets "await_quit" answer with its text: how the
//                        page ends the run ("restart" or "close")
//   QUILLON_TEST_MODE    "commands": the product's own commands answer beside the test ones, and
//                        the page calls each of them once ("smoke_plan" says with what);
//                        "keyring": the product's commands too, and the page reads the stored
//                        key and stops at once, as the product starts, timing both answers;
//                        "keyring-save": the product's commands too, and the page saves the
//                        account key with Stop beside it, then reads it back;
//                        "keyring-close": the product's commands too, and the page leaves two
//                        tts_play calls and a key read waiting while the run ends;
//                        "keyring-steps": the product's commands too, and the page runs the
//                        commands the test hands over in QUILLON_TEST_STEPS, each as it comes;
//                        "save-dialog": the page opens the save dialog on "$HOME/café.txt" and
//                        reports its answer
//   QUILLON_TEST_STEPS   folder of the "keyring-steps" run: the test writes step N as "N.json"
//                        ({"id": N, "command": …, "args": {…}}, or {"command": "end", "ending": …}
//                        to end the run as await_quit does), and the page's answer to step N
//                        lands in "N.answer.json" ({"ok", "value", "error", "took": ms})
//   QUILLON_TEST_PAGE_CONSOLE  "release": the page's console as release builds pass it on
// Window events are appended to "<report>.window-events", one per line.
#include "core/util/log.hpp"
#include "desktop/native/app/command_table.hpp"
#include "desktop/native/app/startup.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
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

// Whether the product's own commands answer beside the test ones.
bool product_commands() {
  const std::string mode = env("QUILLON_TEST_MODE");
  return mode == "commands" || mode == "keyring" || mode == "keyring-save" || mode == "keyring-close" ||
         mode == "keyring-steps";
}

// A value of `type` that the argument reader accepts.
nlohmann::json sample(quillon::ArgType type) {
  using quillon::ArgType;
  const nlohmann::json gains = nlohmann::json::array({0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  switch (type) {
    case ArgType::text: return "smoke";
    case ArgType::number: return 1.0;
    case ArgType::unsigned_integer: return 0;
    case ArgType::boolean: return false;
    case ArgType::optional_text:
    case ArgType::optional_u32: return nullptr;
    case ArgType::number_list: return gains;
    case ArgType::named_number_lists: return nlohmann::json::array({nlohmann::json::array({"Custom", gains})});
    // Filled in by the page from load_config / get_settings.
    case ArgType::app_config: return "$load_config";
    case ArgType::app_settings: return "$get_settings";
    case ArgType::update_info: return nlohmann::json::object();
  }
  return nullptr;
}

// Every command of the table with arguments it accepts. Everything that could leave the machine
// points at a closed loopback port; files stay in the test's home folder. restart_app is left
// to the page's ending.
nlohmann::json smoke_plan() {
  const std::string home = env("HOME");
  const std::string closed = "http://127.0.0.1:9";
  nlohmann::json plan = nlohmann::json::array();
  for (const quillon::CommandSpec& spec : quillon::command_table()) {
    if (spec.name == "restart_app") continue;
    nlohmann::json args = nlohmann::json::object();
    for (const quillon::ArgSpec& arg : spec.args) args[std::string(arg.key)] = sample(arg.type);
    const std::string name(spec.name);
    if (name == "read_file_content") args["path"] = home + "/no-such-file.txt";
    if (name == "save_translations") args["path"] = home + "/history.txt";
    if (name == "save_translations_raw") {
      args["path"] = home + "/raw.txt";
      args["content"] = "smoke ✓";
    }
    if (name == "save_tts_as") args["dest"] = home + "/speech.wav";
    if (name == "set_save_path") args["path"] = home;
    if (name == "install_update") args["installerPath"] = home + "/no-such-installer";
    if (name == "download_update") {
      // An offer without a checksum is never downloaded.
      args["info"] = {{"version", "99.0.0"}, {"notes", ""}, {"url", closed + "/setup"},
                      {"sha256", ""}, {"pubDate", ""}};
    }
    if (name == "start_translation") {
      args["targetLang"] = "vi";
      args["serverUrl"] = closed;
      args["platform"] = "linux";
      args["inputMode"] = "agent_read";
      args["agentText"] = "smoke";
    }
    if (name == "set_volume") args["volume"] = 0.5;
    // Without a speech key the speech commands end before any connection (the speech-to-text
    // socket does not go through the proxy).
    if (name == "delete_secure_setting") args["key"] = "sonioxApiKey";
    plan.push_back({{"name", name}, {"args", args}});
  }
  return plan;
}

// The tests' own commands; false for any other name.
bool test_command(quillon::Emitter& events, quillon::CommandMessage& m) {
  if (m.name == "fixture_mode") {
    const std::string mode = env("QUILLON_TEST_MODE");
    m.reply({true, nlohmann::json(product_commands() || mode == "save-dialog" ? mode : "shell").dump()});
  } else if (m.name == "home") {
    m.reply({true, nlohmann::json(env("HOME")).dump()});
  } else if (m.name == "smoke_plan") {
    m.reply({true, smoke_plan().dump()});
  } else if (m.name == "echo") {
    // Answer from another thread, the way the command thread does, with an event first.
    std::thread([&events, m = std::move(m)] {
      events.emit("echo-event", m.args.dump());
      m.reply({true, m.args.dump()});
    }).detach();
  } else if (m.name == "report") {
    write_file(env("QUILLON_TEST_REPORT"), m.args.dump());
    m.reply({true, "null"});
  } else if (m.name == "next_step") {
    // The steps are taken in order, one call each; the page asks for the next one at once.
    static std::atomic<int> next{0};
    std::thread([m = std::move(m), n = next++] {
      const std::filesystem::path step =
          std::filesystem::path(env("QUILLON_TEST_STEPS")) / (std::to_string(n) + ".json");
      // Ten minutes, then the run ends as if the test had asked for a restart.
      for (int i = 0; i < 30000 && !std::filesystem::exists(step); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      std::ifstream in(step);
      std::stringstream text;
      text << in.rdbuf();
      m.reply({true, text.str().empty() ? R"({"command":"end","ending":"restart"})" : text.str()});
    }).detach();
  } else if (m.name == "step_answer") {
    const std::string id = std::to_string(m.args.at("id").get<int>());
    write_file((std::filesystem::path(env("QUILLON_TEST_STEPS")) / (id + ".answer.json")).string(), m.args.dump());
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
  } else {
    return false;
  }
  return true;
}

quillon::AppWiring fixture_wiring() {
  // The real settings reading and first-run file; the tests' own commands.
  quillon::AppWiring wiring = quillon::production_wiring();
  if (env("QUILLON_TEST_PAGE_CONSOLE") == "release") wiring.page_console = quillon::PageConsole::warnings_and_errors;
  wiring.on_window_event = [](quillon::WindowEvent e) {
    std::ofstream(env("QUILLON_TEST_REPORT") + ".window-events", std::ios::app)
        << (e == quillon::WindowEvent::CloseRequested ? "close-requested" : "destroyed") << '\n';
  };
  if (product_commands()) {
    wiring.build_commands = [product = wiring.build_commands](quillon::Emitter& events) -> quillon::CommandHandler {
      quillon::CommandHandler commands = product(events);
      return [&events, commands](quillon::CommandMessage& m) {
        return test_command(events, m) || (commands && commands(m));
      };
    };
    return wiring;
  }
  wiring.build_commands = [](quillon::Emitter& events) -> quillon::CommandHandler {
    return [&events](quillon::CommandMessage& m) {
      if (test_command(events, m)) return true;
      if (m.name != "restart_app") return false;
      quillon::log::info("[RESTART] App restart requested by frontend sync monitor");
      quillon::end_process(0);
    };
  };
  return wiring;
}

}  // namespace

int main() { return quillon::run(quillon_test::fixture_page_assets(), fixture_wiring()); }
