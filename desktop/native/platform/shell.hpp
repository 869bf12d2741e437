// The desktop shell: GTK 3 window "main" with a WebKitGTK view showing the embedded page, the
// page bridge (commands and shell operations in, replies and events out) and the window
// operations start-up needs. Everything here runs on the GTK (main) thread unless noted.
//
// Bridge protocol, page side:
//   window.webkit.messageHandlers.bridge.postMessage({kind: "invoke", command, args})
//   window.webkit.messageHandlers.bridge.postMessage({kind: "shell", op, args})
// each answered with {"ok": true, "value": v} or {"ok": false, "error": e}. Events arrive as
//   window.__quillonEvent({"event": name, "payload": value})
// Messages are answered only while the view shows the page's own origin.
#pragma once

#include "core/util/result.hpp"
#include "desktop/native/app/command_message.hpp"
#include "desktop/native/platform/app_context.hpp"
#include "desktop/native/platform/page_channel.hpp"
#include "desktop/native/platform/placement.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quillon {

// Takes one command message. Called on the GTK thread, so it must not block: it hands the
// message on (command thread, async pool) and returns true, or returns false without touching
// the message when the name is unknown; the shell then rejects the call with
// "Command <name> not found". `message.reply` may be called from any thread, exactly once.
using CommandHandler = std::function<bool(CommandMessage& message)>;

enum class WindowEvent { CloseRequested, Destroyed };
// Called on the GTK thread for window "main"; it cannot prevent the close.
using WindowEventHandler = std::function<void(WindowEvent)>;

// Which of the page's console messages reach the application's output.
enum class PageConsole {
  all,                  // every message, written by the web engine itself
  warnings_and_errors,  // the page's warnings and errors (console.warn and console.error, uncaught
                        // errors, policy refusals) as "[PAGE] " lines of the log
};
// Development builds pass on all; release builds only warnings and errors.
PageConsole build_page_console();

struct ShellOptions {
  std::string start_url;  // what the view loads first
  std::string origin;     // the only origin whose messages are answered and which may be shown
  std::filesystem::path data_dir;   // the view's persistent data (local storage)
  std::filesystem::path cache_dir;  // the view's caches
  PageConsole console = build_page_console();
};

class Shell {
 public:
  // Initialises GTK (X11 backend) and creates window "main" hidden, with its view loading
  // `options.start_url`. `context` and `channel` must outlive the shell.
  static Result<std::unique_ptr<Shell>> create(const AppContext& context, PageChannel& channel,
                                               CommandHandler commands, WindowEventHandler window_events,
                                               const ShellOptions& options);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Calls `setup` once, then runs the event loop until window "main" is destroyed.
  void run(const std::function<void(Shell&)>& setup);

  // Window "main" operations for start-up, in physical pixels.
  std::optional<ScreenRect> current_monitor();
  std::optional<WindowSize> outer_size();
  void set_outer_position(ScreenPoint position);
  void show();
  void focus();

  // Runs `body` as the body of an async function in the page and hands `done` the JSON text of
  // what it returned (awaited; "null" for nothing), or false and the exception's message. GTK
  // thread only; `done` runs there later. Nothing in the product calls it: the app's test build
  // drives its page with it.
  using PageFunctionDone = std::function<void(bool ok, std::string result)>;
  void run_page_function(const std::string& body, PageFunctionDone done);

  struct Impl;

 private:
  explicit Shell(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// True for the GL renderer names of Mesa's software rasterizers (llvmpipe, softpipe, swrast), as
// found in virtual machines and on virtual or remote X servers. There the view is made without
// accelerated compositing: with it, WebKitGTK's web process ends within a minute or two of a
// live session (an internal assertion, or a fault in the GL driver) and the window stays blank;
// the page is small enough to be drawn without it.
bool is_software_gl_renderer(std::string_view renderer);

// Ends the process at once with `code` after flushing the log; no static destructors run, so
// threads still working cannot trip over torn-down globals.
[[noreturn]] void end_process(int code);

}  // namespace quillon
