// The live service's message reader over any frame text. Properties: an accepted frame is one
// JSON object the strict reader takes when repeats are allowed, present records are never null;
// errors come as the reader's own text; the error classification and wording take whatever was read.
#include "core/provider/google/protocol.hpp"
#include "core/util/json.hpp"
#include "fuzz/fuzz_check.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillon;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto message = google::read_server_message(text);
  if (!message) {
    FUZZ_CHECK(message.error().rfind("unreadable server message: ", 0) == 0);
    return 0;
  }
  json::ReadOptions lenient;
  lenient.max_depth = google::kMaxServerMessageDepth;
  lenient.allow_duplicate = [](std::string_view) { return true; };
  auto document = json::read_strict(text, lenient);
  FUZZ_CHECK(document.ok());
  FUZZ_CHECK(document->is_object());

  if (message->setup_complete) FUZZ_CHECK(!message->setup_complete->is_null());
  if (message->go_away && message->go_away->time_left) {
    FUZZ_CHECK(!message->go_away->time_left->is_null());
  }
  if (message->error) {
    const google::ServerError& error = *message->error;
    (void)google::is_conflict_error(error);
    (void)google::setup_error_text(error.message);
    (void)google::server_error_text(error.message);
  }
  return 0;
}
