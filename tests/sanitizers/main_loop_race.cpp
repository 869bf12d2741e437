// A deliberate data race for the suppression guard (suppressions_test.cpp): a GLib main-loop
// callback on the main thread and a std::thread write one global with no synchronisation. Both
// sides are this program's own code, so ThreadSanitizer must report the race under the
// repository's suppression file, whatever GLib frames sit below the callback.
//
// The thread is joined only after the loop has quit, so nothing the sanitizer can see orders the
// two writes; the locks GLib takes inside g_idle_add and the loop are invisible to it.
#include <glib.h>

#include <thread>

// Written by both sides without a lock, on purpose; read at the end so that no store is dropped.
int guard_shared_value = 0;

namespace {

// GLib main-loop side (main thread).
gboolean guard_loop_writes(gpointer loop) {
  guard_shared_value = 1;
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

// Plain thread side.
void guard_thread_writes() { guard_shared_value = 2; }

}  // namespace

int main() {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::thread writer(guard_thread_writes);
  g_idle_add(guard_loop_writes, loop);
  g_main_loop_run(loop);
  writer.join();
  g_main_loop_unref(loop);
  return guard_shared_value == 0 ? 1 : 0;
}
