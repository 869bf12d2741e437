#include "core/net/http/desktop_proxy.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>

#include "core/net/http/url_policy.hpp"
#include "core/util/log.hpp"
#include "core/util/unicode.hpp"

namespace quillon::net {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How often a waiting lookup looks at the request's stop flag.
constexpr milliseconds kStopPoll{100};
// How long a cancelled lookup may take to report back before it is left behind.
constexpr milliseconds kCancelGrace{1000};

struct ObjectUnref {
  void operator()(gpointer object) const noexcept { g_object_unref(object); }
};
struct ContextUnref {
  void operator()(GMainContext* context) const noexcept { g_main_context_unref(context); }
};
struct SourceDestroy {
  void operator()(GSource* source) const noexcept {
    g_source_destroy(source);
    g_source_unref(source);
  }
};

// Makes `context` the calling thread's default for GLib's callbacks while it lives.
class ThreadDefault {
 public:
  explicit ThreadDefault(GMainContext* context) : context_(context) {
    g_main_context_push_thread_default(context_);
  }
  ~ThreadDefault() { g_main_context_pop_thread_default(context_); }
  ThreadDefault(const ThreadDefault&) = delete;
  ThreadDefault& operator=(const ThreadDefault&) = delete;

 private:
  GMainContext* context_;
};

// One lookup's outcome, filled by the resolver's callback. The callback runs on the requesting
// thread, inside its iteration of the lookup's private context.
struct Pending {
  bool done = false;
  gchar** answers = nullptr;
  GError* error = nullptr;

  Pending() = default;
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;
  ~Pending() {
    g_strfreev(answers);
    if (error != nullptr) g_error_free(error);
  }
};

void on_lookup_done(GObject* source, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  pending->answers =
      g_proxy_resolver_lookup_finish(G_PROXY_RESOLVER(source), result, &pending->error);
  pending->done = true;
}

gboolean wake(gpointer) { return G_SOURCE_REMOVE; }

// Dispatches what is ready on `context`, waiting up to `wait` for something to become ready.
void run_for(GMainContext* context, milliseconds wait) {
  std::unique_ptr<GSource, SourceDestroy> timer(g_timeout_source_new(
      static_cast<guint>(std::clamp<milliseconds::rep>(wait.count(), 0, kStopPoll.count()))));
  g_source_set_callback(timer.get(), wake, nullptr, nullptr);
  g_source_attach(timer.get(), context);
  g_main_context_iteration(context, TRUE);
}

}  // namespace

bool proxy_variables_set() {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                           "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

std::optional<std::string> curl_proxy_for(const std::vector<std::string>& answers) {
  for (const std::string& answer : answers) {
    const std::size_t separator = answer.find("://");
    if (separator == std::string::npos) continue;
    const std::string scheme = unicode::to_lower(std::string_view(answer).substr(0, separator));
    const std::string_view rest = std::string_view(answer).substr(separator);  // from "://"
    if (scheme == "direct") return "";
    if (rest.size() == 3) continue;  // no address
    if (scheme == "http" || scheme == "https" || scheme == "socks4" || scheme == "socks4a") {
      return scheme + std::string(rest);
    }
    if (scheme == "socks5") return "socks5h" + std::string(rest);
  }
  return std::nullopt;
}

std::string without_credentials(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  for (std::size_t mark = text.find("://"); mark != std::string_view::npos;
       mark = text.find("://", from)) {
    const std::size_t authority = mark + 3;
    const std::size_t end = text.find_first_of("/?# \t\r\n\"'<>", authority);
    const std::string_view span =
        text.substr(authority, end == std::string_view::npos ? end : end - authority);
    const std::size_t at = span.rfind('@');
    out.append(text.substr(from, authority - from));
    from = (at == std::string_view::npos) ? authority : authority + at + 1;
  }
  out.append(text.substr(from));
  return out;
}

Result<std::string> desktop_proxy_for(const std::string& url, milliseconds budget,
                                      const std::atomic<bool>* stop) {
  auto stop_raised = [stop] { return stop != nullptr && stop->load(); };
  if (stop_raised()) return fail("request stopped");
  Result<UrlOrigin> parts = url_origin(url);
  if (!parts) return std::move(parts).take_error();

  // Taken before the private context below is pushed: the first call creates the resolver, and
  // GNOME's resolver then watches its settings from the process's global default context (which
  // the GTK main loop runs), so changed desktop settings are followed. Owned by GLib.
  GProxyResolver* resolver = g_proxy_resolver_get_default();

  // The lookup reports to a context of this request's own, so that nothing waits on another
  // thread's main loop; it is run here until the answer, the budget's end or a stop.
  std::unique_ptr<GMainContext, ContextUnref> context(g_main_context_new());
  std::unique_ptr<GCancellable, ObjectUnref> cancellable(g_cancellable_new());
  auto pending = std::make_unique<Pending>();
  enum class End { answered, timed_out, stopped } end = End::answered;
  {
    const ThreadDefault scope(context.get());
    const Clock::time_point deadline = Clock::now() + budget;
    std::optional<Clock::time_point> cancelled_at;
    g_proxy_resolver_lookup_async(resolver, parts->origin.c_str(), cancellable.get(),
                                  on_lookup_done, pending.get());
    for (;;) {
      const Clock::time_point now = Clock::now();
      const Clock::time_point until = cancelled_at ? *cancelled_at + kCancelGrace : deadline;
      run_for(context.get(),
              std::chrono::ceil<milliseconds>(std::max(until - now, Clock::duration::zero())));
      if (pending->done) break;
      if (!cancelled_at) {
        if (stop_raised()) {
          end = End::stopped;
        } else if (Clock::now() >= deadline) {
          end = End::timed_out;
        }
        if (end != End::answered) {
          cancelled_at = Clock::now();
          g_cancellable_cancel(cancellable.get());  // the resolver may report at once
          if (pending->done) break;
        }
      } else if (Clock::now() >= *cancelled_at + kCancelGrace) {
        // A resolver that does not honour cancellation: its late report would go to this
        // context, which nobody runs again, so its state is left to it rather than freed.
        (void)pending.release();
        break;
      }
    }
  }

  if (end == End::stopped) return fail("request stopped");
  // An answer that came in as the budget ran out is still used.
  if (!pending || pending->answers == nullptr) {
    if (end == End::timed_out) {
      log::warn(
          "[HTTP] The desktop's proxy settings gave no answer for {} within {} ms; connecting "
          "directly",
          parts->host, budget.count());
    } else {
      log::warn(
          "[HTTP] The desktop's proxy settings could not be read for {}: {}; connecting directly",
          parts->host,
          without_credentials(pending->error != nullptr ? pending->error->message : "no answer"));
    }
    return std::string();
  }
  std::vector<std::string> answers(pending->answers,
                                   pending->answers + g_strv_length(pending->answers));
  std::optional<std::string> proxy = curl_proxy_for(answers);
  if (!proxy) {
    std::string kinds;
    for (const std::string& answer : answers) {
      // The scheme alone: the rest may hold credentials.
      const std::size_t separator = answer.find("://");
      kinds += (kinds.empty() ? "" : ", ") + (separator == std::string::npos
                                                  ? std::string("unreadable")
                                                  : unicode::to_lower(answer.substr(0, separator)));
    }
    log::warn("[HTTP] None of the desktop's proxies for {} can be used ({}); connecting directly",
              parts->host, kinds.empty() ? "none given" : kinds);
  }
  return proxy.value_or(std::string());
}

}  // namespace quillon::net
