/*
 * Shows the application's page in a WebKit view inside one GTK window and carries the traffic
 * between page and native code. Page files come from embedded assets through the quillon scheme;
 * page messages arrive at the "bridge" handler, go to the command handler or to a window or dialog
 * operation, and are answered through a ReplySlot. Events travel the other way as script evaluated
 * in the page. Shell::create connects all of this before the first load, run enters the GTK main
 * loop, and the window's destroy signal ends it. The callbacks share one Impl by raw pointer, so
 * it has to stay at its address while they can fire.
 */
#include "desktop/native/platform/shell.hpp"

#include "core/util/log.hpp"
#include "desktop/native/platform/page_console.hpp"
#include "desktop/native/platform/page_policy.hpp"
#include "desktop/native/platform/url_opener.hpp"
#include "desktop/native/platform/window_frame.hpp"

#include <epoxy/gl.h>
#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdlib>
#include <utility>

namespace quillon {

using nlohmann::json;

namespace {

// Gives back one reference, which ends the object only if it was the last. Wrap only references
// the holder owns, not borrowed ones.
struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFreeDeleter {
  void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

// "quillon://localhost/a/b" -> "quillon://localhost"; "" when `uri` has no scheme://authority.
std::string origin_of(std::string_view uri) {
  const std::size_t scheme_end = uri.find("://");
  if (scheme_end == std::string_view::npos) return {};
  // The search starts behind "://", so the scheme's own slashes do not count. Without a path,
  // path_start is npos and substr keeps the whole text. "mailto:someone" has no "://" and gives
  // "", which matches no real origin. Case and port are compared as written, without normalising.
  const std::size_t path_start = uri.find_first_of("/?#", scheme_end + 3);
  return std::string(uri.substr(0, path_start));
}

// value_json is pasted in as it is, so it must already be JSON: (true, "5") gives
// {"ok":true,"value":5}.
std::string envelope(bool ok, const std::string& value_json) {
  return std::string(ok ? "{\"ok\":true,\"value\":" : "{\"ok\":false,\"error\":") + value_json + "}";
}

// The pending answer of one page message. Answered at most once, on the GTK thread; when it is
// dropped unanswered, the WebKit reply is still released on the GTK thread.
class ReplySlot {
 public:
  // The signal handler only borrows the reply and the context, while an answer may come long after
  // it has returned; hence a reference of its own to each. The channel is held by reference and
  // must outlive the slot.
  ReplySlot(PageChannel& channel, WebKitScriptMessageReply* reply, JSCContext* context)
      : channel_(channel), reply_(webkit_script_message_reply_ref(reply)),
        context_(static_cast<JSCContext*>(g_object_ref(context))) {}

  // The last shared_ptr may be dropped on another thread, so the release is posted. The lambda
  // copies the raw pointers because the members are gone by the time it runs.
  ~ReplySlot() {
    if (!reply_) return;
    channel_.post([reply = reply_, context = context_] {
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }
  ReplySlot(const ReplySlot&) = delete;
  ReplySlot& operator=(const ReplySlot&) = delete;

  // GTK thread.
  void answer(bool ok, const std::string& value_json) {
    if (!reply_) return;
    // Text that is not valid JSON is replaced by null, so the page receives a well-formed envelope
    // whatever a command returned.
    const std::string text = envelope(ok, json::accept(value_json) ? value_json : "null");
    JSCValue* value = jsc_value_new_from_json(context_, text.c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
    // A null reply marks the slot as answered: later answers return early and the destructor does
    // not release the references a second time.
    reply_ = nullptr;
    context_ = nullptr;
  }

 private:
  PageChannel& channel_;
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

// Never throws: this runs inside GTK callbacks, where an exception ends the process. Bytes that
// are not UTF-8 become U+FFFD.
std::string json_string(std::string_view text) {
  return json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
}

// Accepts unchecked page data: args that are no object, a missing key and a value of another type
// each give the fallback, where get<std::string>() on a number would throw.
std::string string_arg(const json& args, const char* key, std::string fallback = {}) {
  if (args.is_object()) {
    const auto it = args.find(key);
    if (it != args.end() && it->is_string()) return it->get<std::string>();
  }
  return fallback;
}

// The default window icon: 32 x 32, opaque, a white initial on a blue square.
GdkPixbuf* make_window_icon() {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 32, 32);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 0x25 / 255.0, 0x63 / 255.0, 0xeb / 255.0);
  cairo_paint(cr);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, 24);
  cairo_text_extents_t extents{};
  cairo_text_extents(cr, "Q", &extents);
  // Centres the drawn shape, not its advance box. The bearings are the distance from the pen to
  // the shape's edge, so they are subtracted too: with width 16 and x_bearing 1 the pen goes to 16
  // - 8 - 1 = 7 and the shape covers 8 to 24.
  cairo_move_to(cr, 16 - extents.width / 2 - extents.x_bearing, 16 - extents.height / 2 - extents.y_bearing);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_show_text(cr, "Q");
  cairo_destroy(cr);
  // The pixbuf has its own pixels, so the surface can be destroyed right after. The caller owns
  // the returned reference, which may be null.
  GdkPixbuf* icon = gdk_pixbuf_get_from_surface(surface, 0, 0, 32, 32);
  cairo_surface_destroy(surface);
  return icon;
}

// The GL renderer of this display, as the driver names it; empty when GL cannot be used.
std::string display_gl_renderer() {
  GtkWidget* probe = gtk_window_new(GTK_WINDOW_POPUP);  // realized, never shown
  // A GL context is created from a GdkWindow, and the widget has none until it is realized.
  gtk_widget_realize(probe);
  std::string renderer;
  GError* error = nullptr;
  if (GdkGLContext* gl = gdk_window_create_gl_context(gtk_widget_get_window(probe), &error)) {
    if (gdk_gl_context_realize(gl, &error)) {
      gdk_gl_context_make_current(gl);
      // glGetString needs a current context and may return null. The name is copied into a
      // std::string before the context is released.
      if (const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER))) renderer = name;
      gdk_gl_context_clear_current();
    }
    g_object_unref(gl);
  }
  g_clear_error(&error);
  gtk_widget_destroy(probe);
  return renderer;
}

}  // namespace

// Looks for a part of the name, because drivers add details to it, as in "llvmpipe (LLVM ..., 256
// bits)". The comparison is case-sensitive.
bool is_software_gl_renderer(std::string_view renderer) {
  for (const std::string_view software : {"llvmpipe", "softpipe", "swrast", "Software Rasterizer"}) {
    if (renderer.find(software) != std::string_view::npos) return true;
  }
  return false;
}

// The state behind Shell and the user data of its GTK and WebKit callbacks. It lives on the heap,
// so moving the owning unique_ptr into Shell leaves the pointers held by the callbacks valid. The
// context and the channel are references and must outlive it.
struct Shell::Impl {
  const AppContext& context;
  PageChannel& channel;
  // Both handlers may be empty; they are tested before they are called.
  CommandHandler commands;
  WindowEventHandler window_events;
  ShellOptions options;
  GObjectPtr<WebKitWebContext> web_context;
  GtkWidget* window = nullptr;  // owned by GTK's toplevel list until destroyed
  // Null before the view is made and again after on_destroy. The window holds the view, so it is
  // not released here.
  WebKitWebView* view = nullptr;
  std::unique_ptr<WindowFrame> frame;
  // The page holds the system's close (it registered a close handler). Only the document that
  // asked holds it: a new document, or a page whose process is gone, must ask again.
  bool intercept_close = false;
  // Set by on_destroy. From then on `window` points to a destroyed widget, so code that may run
  // later has to test this flag first.
  bool destroyed = false;

  Impl(const AppContext& c, PageChannel& ch, CommandHandler cmd, WindowEventHandler we, ShellOptions opt)
      : context(c), channel(ch), commands(std::move(cmd)), window_events(std::move(we)), options(std::move(opt)) {}

  // True while the main frame shows the page's own origin.
  bool shows_own_page() const {
    // The view has no URI before its first load, which counts as not showing the page.
    const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
    return uri && origin_of(uri) == options.origin;
  }

  double scale() const { return window ? gtk_widget_get_scale_factor(window) : 1; }

  // ---- custom scheme -----------------------------------------------------------------------

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    static_cast<Impl*>(data)->serve(request);
  }

  // Answers one request for an embedded file: check the origin, resolve the path to an asset key,
  // decompress, add the policy if it is HTML, and hand over a stream. Each way out finishes the
  // request, with an error or a response; otherwise the page would keep waiting for it.
  void serve(WebKitURISchemeRequest* request) {
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    const auto fail_request = [&](const std::string& message) {
      log::error("Failed to serve {}: {}", uri, message);
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message.c_str());
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
    };
    // Requests are checked against context.origin, while shows_own_page and on_decide_policy
    // compare with options.origin. These are two separate values.
    if (origin_of(uri) != context.origin) return fail_request("unknown host");
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto key = resolve_asset_key(*context.assets, path ? path : "");
    if (!key) return fail_request(key.error());
    const EmbeddedAsset* asset = find_asset(*context.assets, *key);
    auto bytes = decompress_asset(*asset);
    if (!bytes) return fail_request(bytes.error());

    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    const std::string type(asset->content_type);
    soup_message_headers_append(headers, "Content-Type", type.c_str());  // visible to fetch() too
    std::string body = std::move(*bytes);
    // The size test comes first because size() - 5 would wrap around for a shorter key. For
    // "index.html", 10 characters, the comparison starts at 5 and finds ".html".
    if (key->size() >= 5 && key->compare(key->size() - 5, 5, ".html") == 0) {
      auto page = prepare_html_page(std::move(body), context.policy, page_hashes(*key));
      body = std::move(page.html);
      soup_message_headers_append(headers, "Content-Security-Policy", page.csp.c_str());
    }
    // Measured only after the nonces are in, since they can change the length: the style
    // placeholder has 23 characters and its nonce 24, so each one makes the page a byte longer.
    const auto size = static_cast<gint64>(body.size());
    // g_bytes_new copies the body, and the stream and the response each take their own reference
    // to what they wrap. The local references can therefore be dropped at once.
    GBytes* data = g_bytes_new(body.data(), body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
    g_bytes_unref(data);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
  }

  // Joins the hashes for all pages with those of this page. The views point into the asset table,
  // so they are valid only as long as it is.
  std::vector<std::string_view> page_hashes(const std::string& key) const {
    std::vector<std::string_view> hashes(context.assets->global_script_hashes.begin(),
                                         context.assets->global_script_hashes.end());
    for (const auto h : page_script_hashes(*context.assets, key)) hashes.push_back(h);
    return hashes;
  }

  // ---- navigation ----------------------------------------------------------------------------

  // The page is gone until the view loads again; the log keeps why.
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    static_cast<Impl*>(data)->intercept_close = false;
    switch (reason) {
      case WEBKIT_WEB_PROCESS_CRASHED:
        log::error("The page's web process crashed");
        break;
      case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
        log::error("The page's web process was ended: it exceeded its memory limit");
        break;
      default:
        log::info("The page's web process was ended");
        break;
    }
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    // Returns TRUE on each path, which tells WebKit that the decision was made here and keeps its
    // default handling from running.
    auto* self = static_cast<Impl*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      // Never turn a response into a download.
      auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (webkit_response_policy_decision_is_mime_type_supported(response_decision)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string target = uri ? uri : "";
    // Only a plain navigation within the page's own origin stays in the view. A request for a new
    // window fails this test even for the same origin.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && origin_of(target) == self->options.origin) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    // Everything else stays out of the view: links the user follows go to the default browser
    // (http/https/mailto/tel only); dropped files, scripted redirects and new windows go nowhere.
    webkit_policy_decision_ignore(decision);
    // A new-window request counts as a followed link if it comes from a click or another user
    // gesture. A redirect started by script alone meets neither condition and is only logged.
    const bool followed_link = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
                               (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION &&
                                webkit_navigation_action_is_user_gesture(action));
    if (followed_link && is_openable_url(target)) {
      // No page message waits for an answer here, so a failed opening goes to the log; the
      // shell.open operation reports it to the page.
      if (auto opened = open_url(target); !opened) log::warn("{}", opened.error());
    } else {
      log::warn("Navigation refused: {}", target);
    }
    return TRUE;
  }

  // A null widget tells WebKit that no new view will be made, so window.open yields no window.
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    // At "committed" the new document replaces the old one. In the earlier stages the old page is
    // still there and may still hold the close.
    if (event == WEBKIT_LOAD_COMMITTED) static_cast<Impl*>(data)->intercept_close = false;
  }

  // ---- bridge ---------------------------------------------------------------------------------

  static gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data) {
    return static_cast<Impl*>(data)->handle_message(value, reply);
  }

  // FALSE leaves the message unhandled. After the slot is made the result is TRUE, because the
  // slot then owns the answer, which may be given after this function has returned.
  gboolean handle_message(JSCValue* value, WebKitScriptMessageReply* reply) {
    if (!shows_own_page()) {
      log::warn("Bridge message ignored: the window does not show the application's page");
      return FALSE;
    }
    auto slot = std::make_shared<ReplySlot>(channel, reply, jsc_value_get_context(value));
    json message;
    {
      GCharPtr text(jsc_value_to_json(value, 0));
      // With exceptions off, bad text gives a discarded value. It is no object, so `kind` stays
      // empty and the message ends in the "Malformed" answer.
      message = json::parse(text ? text.get() : "", nullptr, /*allow_exceptions=*/false);
    }
    const std::string kind = string_arg(message, "kind");
    const json no_args = json::object();
    // no_args is a named local because `args` is a reference and needs an object that lives to the
    // end of the function.
    const json& args = message.is_object() && message.contains("args") ? message["args"] : no_args;
    // A non-empty kind proves that the message is an object, so indexing it cannot throw. A
    // missing "command" is inserted as null and fails is_string().
    if (kind == "invoke" && message["command"].is_string()) {
      invoke(message["command"].get<std::string>(), args, slot);
    } else if (kind == "shell" && message["op"].is_string()) {
      shell_operation(message["op"].get<std::string>(), args, slot);
    } else {
      slot->answer(false, json_string("Malformed bridge message"));
    }
    return TRUE;
  }

  // Passes a command to the handler together with a callback for its outcome. The callback may be
  // called later and from another thread: it shares ownership of the slot and posts the answer to
  // the channel. It also uses `this`, so it must not be called after the Impl is gone.
  void invoke(const std::string& name, const json& args, const std::shared_ptr<ReplySlot>& slot) {
    auto answered = std::make_shared<std::atomic<bool>>(false);
    CommandMessage message{name, args, [this, slot, answered](CommandOutcome outcome) {
                             // exchange returns the previous value: the first caller sees false
                             // and goes on, later ones see true and stop, even when two threads
                             // arrive together.
                             if (answered->exchange(true)) return;  // exactly once
                             channel.post([slot, outcome = std::move(outcome)] { slot->answer(outcome.ok, outcome.json); });
                           }};
    const bool taken = commands && commands(message);
    // A handler returning false has not taken the command, so the answer is given here at once and
    // the page's promise does not stay open.
    if (!taken) slot->answer(false, json_string("Command " + name + " not found"));
  }

  // ---- shell operations -------------------------------------------------------------------------

  void shell_operation(const std::string& op, const json& args, const std::shared_ptr<ReplySlot>& slot) {
    // The permission test comes before any branch, so a new operation also needs its name in
    // permitted_shell_ops before the page can use it.
    if (context.permitted_shell_ops.count(op) == 0) {
      slot->answer(false, json_string("Shell operation " + op + " is not permitted"));
      return;
    }
    GtkWindow* win = GTK_WINDOW(window);
    if (op == "window.minimize") {
      gtk_window_iconify(win);
    } else if (op == "window.close") {
      // Takes the same way as the system's close button: on_delete runs and a page that holds the
      // close is asked first. window.destroy skips that step.
      gtk_window_close(win);
    } else if (op == "window.show") {
      gtk_widget_show(window);
    } else if (op == "window.destroy") {
      // The answer goes out while the view still exists. The destruction waits for an idle
      // callback, so the view is not torn down inside its own message handler.
      slot->answer(true, "null");
      g_idle_add(
          [](gpointer data) -> gboolean {
            auto* self = static_cast<Impl*>(data);
            // The window may have been destroyed by other means between scheduling and this call.
            if (!self->destroyed) gtk_widget_destroy(self->window);
            return G_SOURCE_REMOVE;
          },
          this);
      return;
    } else if (op == "window.startDragging") {
      start_dragging();
    } else if (op == "window.toggleMaximize") {
      if (gtk_window_is_maximized(win)) {
        gtk_window_unmaximize(win);
      } else {
        gtk_window_maximize(win);
      }
    } else if (op == "window.interceptClose") {
      // A missing "enabled", or args that are no object, releases the hold.
      intercept_close = args.is_object() && args.value("enabled", false);
    } else if (op == "dialog.message" || op == "dialog.ask") {
      // The dialogs answer when the user responds, so these branches return without the common
      // success answer below.
      message_dialog(op == "dialog.ask", args, slot);
      return;
    } else if (op == "dialog.save") {
      save_dialog(args, slot);
      return;
    } else if (op == "shell.open") {
      auto opened = open_url(string_arg(args, "url"));
      slot->answer(opened.ok(), opened.ok() ? "null" : json_string(opened.error()));
      return;
    }
    slot->answer(true, "null");
  }

  // The request comes from a page message, not from a GDK event, so the pointer's position is read
  // from the device and the current time stands in for an event time. Button 1 is the one taken to
  // be held. Without a pointer device nothing happens.
  void start_dragging() {
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return;
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(window), 1, x, y, GDK_CURRENT_TIME);
  }

  // User data of a dialog's "response" handler. It keeps the slot alive while the dialog is open
  // and is deleted by the closure's destroy notification. A dialog destroyed without a response
  // therefore frees it too.
  struct DialogReply {
    std::shared_ptr<ReplySlot> slot;
    bool ask = false;
  };

  void message_dialog(bool ask, const json& args, const std::shared_ptr<ReplySlot>& slot) {
    const std::string kind = string_arg(args, "kind", "info");
    // A warning or error kind wins over the question icon: an ask with kind "warning" shows the
    // warning icon and still has two buttons. Other kinds give the question icon for an ask and
    // the info icon otherwise.
    const GtkMessageType type = kind == "warning" ? GTK_MESSAGE_WARNING
                                : kind == "error" ? GTK_MESSAGE_ERROR
                                : ask             ? GTK_MESSAGE_QUESTION
                                                  : GTK_MESSAGE_INFO;
    // The text is passed as an argument to "%s", so a percent sign in the page's message is not
    // read as a format directive.
    GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(window), GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s",
                                               string_arg(args, "message").c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), string_arg(args, "title", context.product_name).c_str());
    if (ask) {
      gtk_dialog_add_button(GTK_DIALOG(dialog), string_arg(args, "cancelLabel", "No").c_str(), GTK_RESPONSE_CANCEL);
      gtk_dialog_add_button(GTK_DIALOG(dialog), string_arg(args, "okLabel", "Yes").c_str(), GTK_RESPONSE_OK);
    } else {
      gtk_dialog_add_button(GTK_DIALOG(dialog), string_arg(args, "okLabel", "OK").c_str(), GTK_RESPONSE_OK);
    }
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
          auto* pending = static_cast<DialogReply*>(data);
          // Only the OK button means true. Cancel, Escape and closing the dialog have other
          // response codes and answer false.
          pending->slot->answer(true, pending->ask ? (response == GTK_RESPONSE_OK ? "true" : "false") : "null");
          // Destroying the dialog drops its handler and with it `pending`, so the answer has to be
          // given first.
          gtk_widget_destroy(GTK_WIDGET(d));
        }),
        new DialogReply{slot, ask}, +[](gpointer data, GClosure*) { delete static_cast<DialogReply*>(data); },
        GConnectFlags{});
    // The dialog is shown without a nested main loop: this function returns at once and the bridge
    // keeps working while the dialog is open.
    gtk_widget_show(dialog);
  }

  // Lets the user choose where to save and answers with the path, or with null on cancel. Nothing
  // is written here.
  void save_dialog(const json& args, const std::shared_ptr<ReplySlot>& slot) {
    GtkWidget* dialog = gtk_file_chooser_dialog_new(string_arg(args, "title", "Save").c_str(), GTK_WINDOW(window),
                                                    GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel", GTK_RESPONSE_CANCEL,
                                                    "_Save", GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    const std::filesystem::path default_path = string_arg(args, "defaultPath");
    // "/tmp/a.pdf" sets the folder /tmp and the name "a.pdf"; "a.pdf" has no parent and leaves the
    // folder to GTK; "/tmp/" sets only the folder. A folder that does not exist is not set.
    if (default_path.has_parent_path() && std::filesystem::is_directory(default_path.parent_path())) {
      gtk_file_chooser_set_current_folder(chooser, default_path.parent_path().c_str());
    }
    if (default_path.has_filename()) gtk_file_chooser_set_current_name(chooser, default_path.filename().c_str());
    // Each filter is an object with a name and a list of extensions without the dot: "pdf" becomes
    // the pattern "*.pdf". Extensions that are not strings are skipped.
    if (args.is_object() && args.contains("filters") && args["filters"].is_array()) {
      for (const auto& f : args["filters"]) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, string_arg(f, "name").c_str());
        if (f.is_object() && f.contains("extensions") && f["extensions"].is_array()) {
          for (const auto& ext : f["extensions"]) {
            if (ext.is_string()) gtk_file_filter_add_pattern(filter, ("*." + ext.get<std::string>()).c_str());
          }
        }
        gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
      }
    }
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
          auto* pending = static_cast<DialogReply*>(data);
          bool ok = true;
          std::string value = "null";
          if (response == GTK_RESPONSE_ACCEPT) {
            // The returned string is allocated and needs g_free. It is null when the choice has no
            // local path, and the answer then stays null, as for a cancel.
            GCharPtr path(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d)));
            // File names are bytes; the page's texts are UTF-8. A name that is not cannot be
            // handed over, and a stand-in for it would name another file.
            if (path && !g_utf8_validate(path.get(), -1, nullptr)) {
              ok = false;
              value = json_string("The chosen file name is not valid UTF-8; choose another name");
            } else if (path) {
              value = json_string(path.get());
            }
          }
          pending->slot->answer(ok, value);
          gtk_widget_destroy(GTK_WIDGET(d));
        }),
        new DialogReply{slot, false}, +[](gpointer data, GClosure*) { delete static_cast<DialogReply*>(data); },
        GConnectFlags{});
    gtk_widget_show(dialog);
  }

  // ---- window events ----------------------------------------------------------------------------

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // The application hears of the close request whether or not the page then holds it. Returning
    // TRUE below keeps the window; FALSE lets GTK destroy it, which leads to on_destroy.
    if (self->window_events) self->window_events(WindowEvent::CloseRequested);
    // A page that stopped answering cannot run its close flow: then the window goes at once.
    if (self->intercept_close && self->shows_own_page() && webkit_web_view_get_is_web_process_responsive(self->view)) {
      // The page runs its close flow and ends it with window.destroy (or by ending the process).
      self->channel.emit("window-close-requested", "null");
      return TRUE;
    }
    return FALSE;
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->destroyed = true;
    // With the view cleared, deliver_event and run_page_function stop before touching a destroyed
    // widget.
    self->view = nullptr;
    if (self->window_events) self->window_events(WindowEvent::Destroyed);
    // Ends the gtk_main call in Shell::run.
    gtk_main_quit();
  }

  // Sends one event to the page by calling its __quillonEvent function, if it has defined one.
  // Events for a missing view or a foreign origin are dropped, not queued. The name is quoted
  // here, but the payload is pasted in as it is and must be JSON: "a" with "null" gives
  // {"event":"a","payload":null}.
  void deliver_event(const std::string& event, const std::string& payload) {
    if (!view || !shows_own_page()) return;
    const std::string script =
        "window.__quillonEvent && window.__quillonEvent({\"event\":" + json_string(event) + ",\"payload\":" + payload + "})";
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }
};

// Builds the window in a fixed order: display, Impl, web context and scheme, content manager and
// settings, view, window, channel, and the load last. By the time the page's first script runs,
// its requests, messages and events all have a receiver. It must run on the GTK thread.
Result<std::unique_ptr<Shell>> Shell::create(const AppContext& context, PageChannel& channel, CommandHandler commands,
                                             WindowEventHandler window_events, const ShellOptions& options) {
  // Window moves are ignored on Wayland; the shell places its window itself.
  gdk_set_allowed_backends("x11");
  // The display is opened here, so the allowed backend has to be set before this call. Nothing has
  // been created yet if it fails.
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the X11 display (is DISPLAY set?)");
  g_set_application_name(context.product_name.c_str());

  // Made before the other objects because its address is the user data of the callbacks registered
  // below.
  auto impl = std::make_unique<Impl>(context, channel, std::move(commands), std::move(window_events), options);

  // The directories can be given only when the data manager is constructed. The web context keeps
  // its own reference, so the local one may end with this function.
  GObjectPtr<WebKitWebsiteDataManager> data_manager(webkit_website_data_manager_new(
      "base-data-directory", options.data_dir.c_str(), "base-cache-directory", options.cache_dir.c_str(), nullptr));
  impl->web_context.reset(webkit_web_context_new_with_website_data_manager(data_manager.get()));
  WebKitWebContext* web_context = impl->web_context.get();
  webkit_web_context_register_uri_scheme(web_context, "quillon", &Impl::on_scheme_request, impl.get(), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  // WebKit does not treat a custom scheme as secure by itself; without this the page would lose
  // the features limited to secure contexts. The next call lets requests to the scheme take part
  // in CORS.
  webkit_security_manager_register_uri_scheme_as_secure(security, "quillon");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "quillon");

  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  // The signal detail "bridge" must equal the name registered below, which is also the name the
  // page finds under window.webkit.messageHandlers. Connecting first means that no message can
  // arrive without a receiver.
  g_signal_connect(content.get(), "script-message-with-reply-received::bridge", G_CALLBACK(&Impl::on_bridge_message),
                   impl.get());
  webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), "bridge", nullptr);

  GObjectPtr<WebKitSettings> settings(webkit_settings_new());
  webkit_settings_set_enable_javascript(settings.get(), TRUE);
  setup_page_console(options.console, settings.get(), content.get());
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
#ifdef QUILLON_DEV_SERVER
  webkit_settings_set_enable_developer_extras(settings.get(), TRUE);
#endif
  // The probe needs the opened display, and its result must be known before the view is made with
  // these settings. An empty name, from a failed probe, leaves WebKit's own choice in place.
  if (const std::string renderer = display_gl_renderer(); is_software_gl_renderer(renderer)) {
    webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    log::info("GL is drawn in software ({}): the page is drawn without accelerated compositing", renderer);
  }

  // The web context and the content manager can be set only at construction, hence g_object_new
  // with properties.
  impl->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                            content.get(), "settings", settings.get(), nullptr));
  g_signal_connect(impl->view, "decide-policy", G_CALLBACK(&Impl::on_decide_policy), impl.get());
  g_signal_connect(impl->view, "web-process-terminated", G_CALLBACK(&Impl::on_web_process_terminated), impl.get());
  g_signal_connect(impl->view, "load-changed", G_CALLBACK(&Impl::on_load_changed), impl.get());
  g_signal_connect(impl->view, "create", G_CALLBACK(&Impl::on_create), impl.get());

  const WindowConfig& wc = context.window;
  impl->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(impl->window);
  gtk_window_set_title(window, wc.title.c_str());
  gtk_window_set_role(window, wc.label.c_str());
  gtk_window_set_decorated(window, wc.decorations ? TRUE : FALSE);
  gtk_window_set_resizable(window, TRUE);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  if (GdkPixbuf* icon = make_window_icon()) {
    gtk_window_set_icon(window, icon);
    g_object_unref(icon);
  }
  // The container takes over the view's floating reference, so from here on the view lives and
  // ends with the window.
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(impl->view));
  // Size, minimum size, edge grips and shadow.
  impl->frame = std::make_unique<WindowFrame>(impl->window, GTK_WIDGET(impl->view), wc);
  g_signal_connect(window, "delete-event", G_CALLBACK(&Impl::on_delete), impl.get());
  g_signal_connect(window, "destroy", G_CALLBACK(&Impl::on_destroy), impl.get());
  gtk_widget_show(GTK_WIDGET(impl->view));  // the window itself stays hidden until start-up shows it
  // Realizing creates the GdkWindow without showing it, so current_monitor can find the monitor
  // and the window can be placed before the user sees it.
  gtk_widget_realize(impl->window);

  // The channel keeps a raw pointer to the Impl, which is why the destructor detaches it first.
  channel.attach([self = impl.get()](const std::string& event, const std::string& payload) {
    self->deliver_event(event, payload);
  });
  webkit_web_view_load_uri(impl->view, options.start_url.c_str());
  return std::unique_ptr<Shell>(new Shell(std::move(impl)));
}

Shell::Shell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Detaching comes first so that no event reaches an Impl being taken down. Destroying the window
// then calls on_destroy while impl_ is still alive. A window already destroyed must not be touched
// again.
Shell::~Shell() {
  impl_->channel.detach();
  if (!impl_->destroyed && impl_->window) gtk_widget_destroy(impl_->window);
}

// setup runs before the main loop and may destroy the window. The quit call would then already be
// past and gtk_main would not end, so the loop is not entered.
void Shell::run(const std::function<void(Shell&)>& setup) {
  if (setup) setup(*this);
  if (!impl_->destroyed) gtk_main();
}

// GDK reports geometry in logical units, while ScreenRect is in physical pixels: 1920 x 1080 at
// scale 2 becomes 3840 x 2160. Without a realized window or a monitor there is no result.
std::optional<ScreenRect> Shell::current_monitor() {
  GdkWindow* gdk_window = gtk_widget_get_window(impl_->window);
  if (!gdk_window) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(gtk_widget_get_display(impl_->window), gdk_window);
  if (!monitor) return std::nullopt;
  GdkRectangle r{};
  gdk_monitor_get_geometry(monitor, &r);
  const int s = gdk_monitor_get_scale_factor(monitor);
  return ScreenRect{r.x * s, r.y * s, r.width * s, r.height * s};
}

std::optional<WindowSize> Shell::outer_size() {
  // Undecorated: the outer size is the window's visible size, its shadow left out.
  int width = 0;
  int height = 0;
  gtk_window_get_size(GTK_WINDOW(impl_->window), &width, &height);
  // The shadow lies on both sides, so it counts twice: 424 x 824 with a shadow of 12 is 400 x 800,
  // and 800 x 1600 at scale 2. If nothing is left, nullopt makes place_main_window use its default
  // size.
  const int shadow = impl_->frame->shadow();
  width -= 2 * shadow;
  height -= 2 * shadow;
  if (width <= 0 || height <= 0) return std::nullopt;
  const int s = gtk_widget_get_scale_factor(impl_->window);
  return WindowSize{width * s, height * s};
}

// The reverse of outer_size: physical pixels become logical units, and the shadow is taken off
// because GTK moves the window together with it. x = 1500 at scale 2 with a shadow of 12 gives 750
// - 12 = 738. The division drops an odd pixel.
void Shell::set_outer_position(ScreenPoint position) {
  const int s = gtk_widget_get_scale_factor(impl_->window);
  const int shadow = impl_->frame->shadow();
  gtk_window_move(GTK_WINDOW(impl_->window), position.x / s - shadow, position.y / s - shadow);
}

void Shell::show() { gtk_widget_show(impl_->window); }

// Presenting also shows the window if it is still hidden.
void Shell::focus() { gtk_window_present(GTK_WINDOW(impl_->window)); }

// Runs `body` as the body of an async function in the page and passes its returned value to `done`
// as JSON, waiting for a promise if it returns one. Without a view, `done` is called before this
// function returns; otherwise it is called later from the main loop.
void Shell::run_page_function(const std::string& body, PageFunctionDone done) {
  if (!impl_->view) {
    done(false, "the view is gone");
    return;
  }
  // The C callback takes only a pointer, so the function moves to the heap. The callback puts it
  // into a unique_ptr at once, which frees it on both the error and the success path.
  auto* pending = new PageFunctionDone(std::move(done));
  webkit_web_view_call_async_javascript_function(
      impl_->view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<PageFunctionDone> finish(static_cast<PageFunctionDone*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!value) {
          (*finish)(false, error ? error->message : "no value");
          if (error) g_error_free(error);
          return;
        }
        std::string text = "null";
        // undefined has no JSON form and is reported as null. The same holds for a value that
        // jsc_value_to_json cannot convert.
        if (!jsc_value_is_undefined(value)) {
          if (char* json_text = jsc_value_to_json(value, 0)) {
            text = json_text;
            g_free(json_text);
          }
        }
        g_object_unref(value);
        (*finish)(true, std::move(text));
      },
      pending);
}

// _exit runs no destructors and no atexit handlers, so open windows and running threads are not
// waited for. It does not write out buffers either, so the log and the stdio streams are flushed
// first.
void end_process(int code) {
  log::flush();
  std::fflush(nullptr);
  _exit(code);
}

}  // namespace quillon
