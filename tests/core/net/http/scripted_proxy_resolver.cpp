/*
 * Answers GIO's proxy lookups from a script held in this file's globals. A test environment,
 * registered during static initialization, installs the resolver as the default before the first
 * case. From then on a lookup records its address, copies the current script under the mutex, and
 * answers, fails or stalls as that copy says. ScopedProxyScript swaps the script, and
 * proxy_lookups reads the record.
 */
#include "tests/core/net/http/scripted_proxy_resolver.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace quillon::test {
namespace {

// Guards both current_script and asked, since lookups may come from client threads while a case
// changes the script.
std::mutex script_mutex;
ProxyScript current_script;
// Grows for the life of the program and is not cleared when a script changes, so a case interested
// in its own lookups has to compare against an earlier snapshot.
std::vector<std::string> asked;

// Returns a copy so the lock is released before any GLib call is made with the script. The address
// is recorded first, so failed and stalled lookups count too.
ProxyScript script_for(const char* uri) {
  const std::lock_guard<std::mutex> lock(script_mutex);
  asked.emplace_back(uri);
  return current_script;
}

// Builds the null-terminated array GIO expects: two answers take three zeroed slots, the last
// staying null. The caller owns it and frees it with g_strfreev.
gchar** copy_answers(const std::vector<std::string>& answers) {
  auto** copy = g_new0(gchar*, answers.size() + 1);
  for (std::size_t i = 0; i < answers.size(); ++i) copy[i] = g_strdup(answers[i].c_str());
  return copy;
}

// A stalled lookup answers when it is cancelled, on the cancelling thread: no thread of its own,
// so the ThreadSanitizer run sees only the client's threads.
void on_cancelled(GCancellable*, gpointer task) { g_task_return_error_if_cancelled(G_TASK(task)); }

}  // namespace
}  // namespace quillon::test

extern "C" {

// The parent must be the first member, because GObject casts between the two types. There is no
// state per instance; the script lives in the globals above.
struct QuillonScriptedResolver {
  GObject parent_instance;
};
struct QuillonScriptedResolverClass {
  GObjectClass parent_class;
};

static void quillon_scripted_resolver_iface_init(GProxyResolverInterface* iface);

G_DEFINE_TYPE_WITH_CODE(QuillonScriptedResolver, quillon_scripted_resolver, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(G_TYPE_PROXY_RESOLVER,
                                              quillon_scripted_resolver_iface_init))

static void quillon_scripted_resolver_init(QuillonScriptedResolver*) {}
static void quillon_scripted_resolver_class_init(QuillonScriptedResolverClass*) {}

static gboolean quillon_scripted_resolver_is_supported(GProxyResolver*) { return TRUE; }

// The blocking form cannot wait for a cancellation, so a stalling script fails at once here.
static gchar** quillon_scripted_resolver_lookup(GProxyResolver*, const gchar* uri, GCancellable*,
                                                GError** error) {
  const quillon::test::ProxyScript script = quillon::test::script_for(uri);
  if (!script.error.empty() || script.stall) {
    g_set_error(error, G_IO_ERROR, G_IO_ERROR_FAILED, "%s", script.error.c_str());
    return nullptr;
  }
  return quillon::test::copy_answers(script.answers);
}

static void quillon_scripted_resolver_lookup_async(GProxyResolver* resolver, const gchar* uri,
                                                   GCancellable* cancellable,
                                                   GAsyncReadyCallback callback,
                                                   gpointer user_data) {
  const quillon::test::ProxyScript script = quillon::test::script_for(uri);
  // The task starts with one reference, dropped at the end of this function. A pending answer or
  // the cancel handler holds its own, so the task outlives the call.
  GTask* task = g_task_new(resolver, cancellable, callback, user_data);
  // If the cancellable is already cancelled, g_cancellable_connect runs the handler immediately,
  // so the lookup still gets its answer.
  if (script.stall && cancellable != nullptr) {
    // The handler's reference on the task goes when the cancellable does.
    g_cancellable_connect(cancellable, G_CALLBACK(quillon::test::on_cancelled), g_object_ref(task),
                          g_object_unref);
  } else if (script.stall) {
    g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_FAILED,
                            "a stalled lookup needs a cancellable");
  } else if (!script.error.empty()) {
    g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_FAILED, "%s", script.error.c_str());
  } else {
    // The free function runs only if nobody collects the result; once the finish call takes the
    // pointer, the caller owns the array.
    g_task_return_pointer(task, quillon::test::copy_answers(script.answers),
                          [](gpointer answers) { g_strfreev(static_cast<gchar**>(answers)); });
  }
  g_object_unref(task);
}

static gchar** quillon_scripted_resolver_lookup_finish(GProxyResolver*, GAsyncResult* result,
                                                       GError** error) {
  return static_cast<gchar**>(g_task_propagate_pointer(G_TASK(result), error));
}

static void quillon_scripted_resolver_iface_init(GProxyResolverInterface* iface) {
  iface->is_supported = quillon_scripted_resolver_is_supported;
  iface->lookup = quillon_scripted_resolver_lookup;
  iface->lookup_async = quillon_scripted_resolver_lookup_async;
  iface->lookup_finish = quillon_scripted_resolver_lookup_finish;
}

}  // extern "C"

namespace quillon::test {
namespace {

// Registers the resolver above ahead of every other before the first case runs. Asking GIO for
// a proxy by protocol first makes it register its extension points (and load its modules), so
// that the resolver's extension point exists and the choice of default has not been made yet.
class InstallScriptedResolver : public ::testing::Environment {
 public:
  void SetUp() override {
    ::unsetenv("GIO_USE_PROXY_RESOLVER");  // would name another resolver
    GProxy* none = g_proxy_get_default_for_protocol("quillon-none");
    if (none != nullptr) g_object_unref(none);
    // GIO tries higher priorities first, so 1000 puts this one ahead. The get_type call also
    // registers the class.
    g_io_extension_point_implement(G_PROXY_RESOLVER_EXTENSION_POINT_NAME,
                                   quillon_scripted_resolver_get_type(), "quillon-scripted", 1000);
    // This first request fixes the default for the process. The pointer is borrowed, so it is not
    // unreferenced.
    GProxyResolver* chosen = g_proxy_resolver_get_default();
    // Stops the whole program, since with another resolver the cases would depend on the machine's
    // settings.
    if (chosen == nullptr ||
        !G_TYPE_CHECK_INSTANCE_TYPE(chosen, quillon_scripted_resolver_get_type())) {
      std::fprintf(stderr, "the scripted proxy resolver is not GLib's default\n");
      std::abort();
    }
  }
};

// Registration happens as a side effect of initializing this variable, before main runs the tests.
// GoogleTest takes ownership of the environment and deletes it.
[[maybe_unused]] ::testing::Environment* const installed =
    ::testing::AddGlobalTestEnvironment(new InstallScriptedResolver);

}  // namespace

ScopedProxyScript::ScopedProxyScript(ProxyScript script) {
  const std::lock_guard<std::mutex> lock(script_mutex);
  current_script = std::move(script);
}

// Restores the default script and not the previous one, so nested scopes do not stack: when an
// inner one ends, the outer script is gone too.
ScopedProxyScript::~ScopedProxyScript() {
  const std::lock_guard<std::mutex> lock(script_mutex);
  current_script = ProxyScript{};
}

std::vector<std::string> proxy_lookups() {
  const std::lock_guard<std::mutex> lock(script_mutex);
  return asked;
}

}  // namespace quillon::test
