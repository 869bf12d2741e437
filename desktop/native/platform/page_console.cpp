#include "desktop/native/platform/page_console.hpp"

#include "core/util/log.hpp"

#include <jsc/jsc.h>

#include <memory>
#include <string>

namespace quillon {
namespace {

// Runs in the page's main frame before any script of the page (so it also sees refusals of the
// page policy while the page loads) and passes on, as {level, text}: console.warn and
// console.error calls (still written to the console as before), uncaught errors, unhandled
// rejections and policy refusals. Values are written as the console would show them.
constexpr const char* kForwarder = R"JS((() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.console;
  if (!handler) return;
  const post = (level, text) => {
    try {
      handler.postMessage({ level, text });
    } catch (_) {}
  };
  const show = (value) => {
    if (typeof value === 'string') return value;
    if (value instanceof Error) return String(value);
    try {
      const json = JSON.stringify(value);
      if (json !== undefined) return json;
    } catch (_) {}
    return String(value);
  };
  for (const level of ['warn', 'error']) {
    const original = console[level];
    console[level] = function (...values) {
      post(level, values.map(show).join(' '));
      return original.apply(this, values);
    };
  }
  window.addEventListener('error', (event) => {
    const where = event.filename ? ` at ${event.filename}:${event.lineno}` : '';
    post('error', `Uncaught ${event.error !== undefined ? show(event.error) : event.message}${where}`);
  });
  window.addEventListener('unhandledrejection', (event) => post('error', `Unhandled rejection: ${show(event.reason)}`));
  document.addEventListener('securitypolicyviolation', (event) => {
    const where = event.sourceFile ? ` at ${event.sourceFile}:${event.lineNumber}` : '';
    post('error', `[CSP] refused ${event.effectiveDirective} ${event.blockedURI || 'inline'}${where}`);
  });
})();)JS";

struct GFreeDeleter {
  void operator()(gpointer p) const { g_free(p); }
};

// A string member of `object`, or nothing.
std::unique_ptr<char, GFreeDeleter> string_member(JSCValue* object, const char* name) {
  JSCValue* member = jsc_value_object_get_property(object, name);
  std::unique_ptr<char, GFreeDeleter> text(jsc_value_is_string(member) ? jsc_value_to_string(member) : nullptr);
  g_object_unref(member);
  return text;
}

// GTK thread. One line of the page: a warning or an error; anything else is dropped.
void on_console_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  JSCValue* message = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_object(message)) return;
  const auto level = string_member(message, "level");
  const auto text = string_member(message, "text");
  if (!level || !text) return;
  const std::string_view kind = level.get();
  if (kind == "warn") {
    log::warn("[PAGE] {}", text.get());
  } else if (kind == "error") {
    log::error("[PAGE] {}", text.get());
  }
}

}  // namespace

PageConsole build_page_console() {
#ifdef QUILLON_RELEASE_BUILD
  return PageConsole::warnings_and_errors;
#else
  return PageConsole::all;
#endif
}

void setup_page_console(PageConsole mode, WebKitSettings* settings, WebKitUserContentManager* content) {
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, mode == PageConsole::all ? TRUE : FALSE);
  if (mode != PageConsole::warnings_and_errors) return;
  g_signal_connect(content, "script-message-received::console", G_CALLBACK(&on_console_message), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "console");
  WebKitUserScript* script = webkit_user_script_new(kForwarder, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

}  // namespace quillon
