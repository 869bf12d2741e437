// The speech-to-text service's message reader over any frame text. Properties: an accepted
// message is one JSON object the strict reader takes; reading is deterministic; the final-token
// texts are the non-empty texts of the final tokens, in order and unchanged, each valid UTF-8.
#include "core/provider/soniox/stt_response.hpp"
#include "core/util/json.hpp"
#include "fuzz/fuzz_check.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillon;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto response = soniox::read_stt_response(text);
  if (!response) return 0;
  auto document = json::read_strict(text);
  FUZZ_CHECK(document.ok());
  FUZZ_CHECK(document->is_object());
  FUZZ_CHECK(soniox::read_stt_response(text) == response);
  if (!response->tokens) return 0;
  const auto texts = soniox::final_token_texts(*response->tokens);
  std::size_t next = 0;
  for (const soniox::SttToken& token : *response->tokens) {
    if (!token.is_final || !token.text || token.text->empty()) continue;
    FUZZ_CHECK(next < texts.size() && texts[next] == *token.text);
    ++next;
  }
  FUZZ_CHECK(next == texts.size());
  for (const std::string& t : texts) FUZZ_CHECK(json::is_valid_utf8(t));
  return 0;
}
