/*
 * Turns one JSON text into a plain response value: a strict parse, then a check of the outer
 * object, then of each token. Each level gives nothing as soon as a known member has the wrong
 * type, and the level above passes that on, so no half-read message gets out. What is kept is
 * copied out of the parsed JSON, which is gone when the read returns.
 */
#include "core/provider/soniox/stt_response.hpp"

#include "core/util/json.hpp"

#include <exception>

namespace quillon::soniox {
namespace {

using Json = nlohmann::json;

// The member `name` of `object`, or nullptr when it is absent or null.
const Json* member(const Json& object, const char* name) {
  // The result points into `object`, so it is valid only while that value lives unchanged.
  const auto found = object.find(name);
  if (found == object.end() || found->is_null()) return nullptr;
  return &*found;
}

std::optional<SttToken> read_token(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  SttToken token;
  if (const Json* text = member(value, "text")) {
    if (!text->is_string()) return std::nullopt;
    token.text = text->get<std::string>();
  }
  if (const Json* final_flag = member(value, "is_final")) {
    if (!final_flag->is_boolean()) return std::nullopt;
    token.is_final = final_flag->get<bool>();
  }
  return token;
}

std::optional<SttResponse> read_object(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  SttResponse response;
  if (const Json* tokens = member(value, "tokens")) {
    if (!tokens->is_array()) return std::nullopt;
    std::vector<SttToken> read;
    read.reserve(tokens->size());
    for (const Json& element : *tokens) {
      auto token = read_token(element);
      // One bad token refuses the whole message: [{"text":"a"},{"text":5}] gives nothing, not a
      // list with "a".
      if (!token) return std::nullopt;
      read.push_back(std::move(*token));
    }
    response.tokens = std::move(read);
  }
  if (const Json* finished = member(value, "finished")) {
    if (!finished->is_boolean()) return std::nullopt;
    response.finished = finished->get<bool>();
  }
  if (const Json* code = member(value, "error_code")) {
    // The unsigned test comes before the integer test, which is also true for unsigned values: one
    // above the int64 range would not survive the signed read. 503 gives "503", -1 gives "-1", and
    // 1.5 refuses the message.
    if (code->is_string()) {
      response.error_code = code->get<std::string>();
    } else if (code->is_number_unsigned()) {
      response.error_code = std::to_string(code->get<std::uint64_t>());
    } else if (code->is_number_integer()) {
      response.error_code = std::to_string(code->get<std::int64_t>());
    } else {
      return std::nullopt;
    }
  }
  if (const Json* message = member(value, "error_message")) {
    if (!message->is_string()) return std::nullopt;
    response.error_message = message->get<std::string>();
  }
  return response;
}

}  // namespace

std::optional<SttResponse> read_stt_response(std::string_view payload) {
  try {
    auto read = quillon::json::read_strict(payload);
    if (!read) return std::nullopt;
    return read_object(*read);
  } catch (const std::exception&) {
    return std::nullopt;  // out of memory while building the value
  }
}

std::vector<std::string> final_token_texts(const std::vector<SttToken>& tokens) {
  std::vector<std::string> texts;
  for (const SttToken& token : tokens) {
    // The test for a present text must stay ahead of the dereference.
    if (token.is_final && token.text && !token.text->empty()) texts.push_back(*token.text);
  }
  return texts;
}

}  // namespace quillon::soniox
