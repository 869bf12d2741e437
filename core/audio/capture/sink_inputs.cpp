/*
 * Turns PulseAudio's callback-driven list queries into blocking calls that return a vector. A
 * shared runner locks the connection, starts the query and waits, while a callback for the item
 * type copies each entry and finally sets a flag and signals. Copying inside the callback is
 * required because PulseAudio's info structures are valid only during it. The pid collection at
 * the end builds on the same path with a connection of its own.
 */
#include "core/audio/capture/sink_inputs.hpp"

#include <charconv>
#include <chrono>
#include <cstring>

namespace quillon::pulse {
namespace {

// Lives on the stack of run_list and reaches the callback as an untyped pointer. The callback must
// cast it back to the same Item type, which the compiler can't check.
template <class Item>
struct ListQuery {
  PulseConnection* connection = nullptr;
  std::vector<Item> items;
  bool done = false;
};

// The property is text set by the client, so a missing value, trailing characters such as "12x",
// and 0 all count as no pid.
std::optional<std::uint32_t> parse_pid(const char* text) {
  if (text == nullptr) return std::nullopt;
  std::uint32_t pid = 0;
  const char* end = text + std::strlen(text);
  const auto [ptr, ec] = std::from_chars(text, end, pid);
  if (ec != std::errc() || ptr != end || pid == 0) return std::nullopt;
  return pid;
}

void on_sink_input(pa_context*, const pa_sink_input_info* info, int eol, void* userdata) {
  auto* query = static_cast<ListQuery<SinkInput>*>(userdata);
  if (eol == 0 && info != nullptr) {
    query->items.push_back(
        {info->index, parse_pid(pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID)),
         info->sink});
    return;
  }
  // Set before the signal, so that the waiter finds its condition true when it wakes.
  query->done = true;
  query->connection->signal();
}

void on_sink(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
  auto* query = static_cast<ListQuery<SinkInfo>*>(userdata);
  if (eol == 0 && info != nullptr) {
    query->items.push_back({info->index, info->sample_spec, info->channel_map});
    return;
  }
  query->done = true;
  query->connection->signal();
}

void on_source(pa_context*, const pa_source_info* info, int eol, void* userdata) {
  auto* query = static_cast<ListQuery<SourceInfo>*>(userdata);
  if (eol == 0 && info != nullptr) {
    // Building a std::string from a null pointer is undefined, hence the empty fallback.
    query->items.push_back({info->name != nullptr ? info->name : "",
                            info->description != nullptr ? info->description : "",
                            info->monitor_of_sink != PA_INVALID_INDEX, info->sample_spec,
                            info->channel_map});
    return;
  }
  query->done = true;
  query->connection->signal();
}

template <class Item, class Start>
Result<std::vector<Item>> run_list(PulseConnection& connection, Start start, const char* what) {
  PulseConnection::Lock lock(connection);
  // The operation is declared after the lock and the query, so it is destroyed before both.
  ListQuery<Item> query;
  query.connection = &connection;
  OperationPtr op(start(&query));
  if (!op || !connection.wait_for([&query] { return query.done; }, PulseConnection::kDefaultTimeout)) {
    // The callback holds a pointer to the local query, so an operation still running after a
    // timeout must not call it once this function has returned.
    if (op) pa_operation_cancel(op.get());
    return fail("PulseAudio {} list failed: {}", what, connection.last_error());
  }
  return std::move(query.items);
}

}  // namespace

Result<std::vector<SinkInput>> list_sink_inputs(PulseConnection& connection) {
  // Item appears in no argument from which it could be deduced, so it is named here.
  return run_list<SinkInput>(
      connection,
      [&](ListQuery<SinkInput>* q) {
        return pa_context_get_sink_input_info_list(connection.context(), on_sink_input, q);
      },
      "sink-input");
}

Result<std::vector<SinkInfo>> list_sinks(PulseConnection& connection) {
  return run_list<SinkInfo>(
      connection,
      [&](ListQuery<SinkInfo>* q) { return pa_context_get_sink_info_list(connection.context(), on_sink, q); },
      "sink");
}

Result<std::vector<SourceInfo>> list_sources(PulseConnection& connection) {
  return run_list<SourceInfo>(
      connection,
      [&](ListQuery<SourceInfo>* q) {
        return pa_context_get_source_info_list(connection.context(), on_source, q);
      },
      "source");
}

std::unordered_set<std::uint32_t> playing_process_pids() {
  std::unordered_set<std::uint32_t> pids;
  auto connection = PulseConnection::connect("Quillon", std::chrono::milliseconds(1000));
  // A failed connection or query looks the same to the caller as nothing playing.
  if (!connection) return pids;
  auto inputs = list_sink_inputs(**connection);
  if (!inputs) return pids;
  for (const SinkInput& input : *inputs) {
    // Several streams of one process collapse into one entry; streams without a usable pid are
    // skipped.
    if (input.owner_pid) pids.insert(*input.owner_pid);
  }
  return pids;
}

}  // namespace quillon::pulse
