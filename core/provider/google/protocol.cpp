/*
 * Builds outgoing messages as nlohmann values written compactly, and reads incoming text in two
 * passes: the strict reader parses it, then small helpers copy the known members into plain
 * records. The helpers throw Reject at the first member of the wrong type, and read_server_message
 * catches it, so one bad member discards the whole message rather than leaving it half filled. The
 * conflict checks and error wordings work on values already read and do not parse anything
 * themselves. No state is kept between calls.
 */
#include "core/provider/google/protocol.hpp"

#include "core/util/json.hpp"

#include <array>
#include <limits>

namespace quillon::google {
namespace {

using nlohmann::json;

// Every member name that one of the records reads. A duplicate of any other key is accepted
// (the member is skipped anyway); a duplicate of one of these rejects the message.
constexpr std::array<std::string_view, 18> kKnownMembers = {
    "setupComplete", "serverContent", "goAway",     "error",        "modelTurn", "outputTranscription",
    "interrupted",   "turnComplete",  "generationComplete", "parts", "text",      "inlineData",
    "mimeType",      "data",          "timeLeft",   "code",         "message",   "status"};

// Exact, case-sensitive match by name alone, whatever object the key sits in. A member that a
// record starts to read must also be added to the table, or its duplicates would be accepted.
bool is_known_member(std::string_view key) {
  for (auto known : kKnownMembers) {
    if (known == key) return true;
  }
  return false;
}

// Thrown inside the reader only; read_server_message turns it into an error value.
struct Reject {
  std::string what;
};

// Null pointer when the key is missing, but a valid pointer to a JSON null when it is present as
// null; callers rely on that difference. The pointer borrows from `object`.
const json* member(const json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// An optional member: missing or null both mean absent.
const json* optional_member(const json& object, const char* key) {
  const json* value = member(object, key);
  return (value == nullptr || value->is_null()) ? nullptr : value;
}

// `name` serves only the error text, which keeps the received value out of it.
const json& expect_object(const json& value, const char* name) {
  if (!value.is_object()) throw Reject{std::string(name) + " is not an object"};
  return value;
}

// An empty string is a present value here and stays distinct from an absent one.
std::optional<std::string> optional_string(const json& object, const char* key) {
  const json* value = optional_member(object, key);
  if (value == nullptr) return std::nullopt;
  if (!value->is_string()) throw Reject{std::string(key) + " is not a string"};
  return value->get<std::string>();
}

// A flag: missing is false, null or anything but a boolean rejects.
bool flag(const json& object, const char* key) {
  const json* value = member(object, key);
  if (value == nullptr) return false;
  if (!value->is_boolean()) throw Reject{std::string(key) + " is not a boolean"};
  return value->get<bool>();
}

InlineData read_inline_data(const json& value) {
  expect_object(value, "inlineData");
  return InlineData{optional_string(value, "mimeType"), optional_string(value, "data")};
}

// Text and inline data are independent: a part may carry both, or neither. A part with neither
// still yields an empty record, so positions in the turn are kept.
Part read_part(const json& value) {
  expect_object(value, "part");
  Part part;
  part.text = optional_string(value, "text");
  if (const json* inline_data = optional_member(value, "inlineData")) {
    part.inline_data = read_inline_data(*inline_data);
  }
  return part;
}

ModelTurn read_model_turn(const json& value) {
  expect_object(value, "modelTurn");
  ModelTurn turn;
  // Looked up with member, not optional_member: a missing list gives an empty turn, while an
  // explicit null fails the array test and rejects the message.
  const json* parts = member(value, "parts");
  if (parts == nullptr) return turn;
  if (!parts->is_array()) throw Reject{"parts is not an array"};
  for (const auto& part : *parts) turn.parts.push_back(read_part(part));
  return turn;
}

Transcription read_transcription(const json& value) {
  expect_object(value, "outputTranscription");
  // Stricter than the text of a part: null rejects here, and a missing text becomes an empty
  // string.
  const json* text = member(value, "text");
  if (text == nullptr) return Transcription{};
  if (!text->is_string()) throw Reject{"text is not a string"};
  return Transcription{text->get<std::string>()};
}

ServerContent read_server_content(const json& value) {
  expect_object(value, "serverContent");
  ServerContent content;
  if (const json* turn = optional_member(value, "modelTurn")) {
    content.model_turn = read_model_turn(*turn);
  }
  if (const json* transcription = optional_member(value, "outputTranscription")) {
    content.output_transcription = read_transcription(*transcription);
  }
  content.interrupted = flag(value, "interrupted");
  content.turn_complete = flag(value, "turnComplete");
  content.generation_complete = flag(value, "generationComplete");
  return content;
}

ServerError read_server_error(const json& value) {
  expect_object(value, "error");
  ServerError error;
  if (const json* code = optional_member(value, "code")) {
    // Only integers written without fraction or exponent, within the signed 64-bit range.
    if (code->is_number_integer() && !code->is_number_unsigned()) {
      // is_number_integer is also true for unsigned values, so the condition excludes them and
      // leaves them to the next branch, which checks the upper bound before casting.
      error.code = code->get<std::int64_t>();
    } else if (code->is_number_unsigned() &&
               code->get<std::uint64_t>() <=
                   static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      // The cast keeps the value: 9223372036854775807 gets here, while 9223372036854775808 falls
      // through to the rejection.
      error.code = static_cast<std::int64_t>(code->get<std::uint64_t>());
    } else {
      throw Reject{"code is not a 64-bit integer"};
    }
  }
  error.message = optional_string(value, "message");
  error.status = optional_string(value, "status");
  return error;
}

// The fallback replaces only an absent message; a present but empty one is returned empty.
std::string error_text(const std::optional<std::string>& message, std::string_view fallback) {
  return message ? *message : std::string(fallback);
}

}  // namespace

std::string build_setup_message(std::string_view target_language, std::string_view system_prompt,
                                bool translation_mode, std::string_view voice) {
  json generation = {
      {"responseModalities", json::array({"AUDIO"})},
      {"speechConfig",
       {{"voiceConfig",
         {{"prebuiltVoiceConfig",
           {{"voiceName", voice.empty() ? std::string("Puck") : std::string(voice)}}}}}}}};
  if (translation_mode) {
    generation["translationConfig"] = {
        {"targetLanguageCode",
         target_language.empty() ? std::string("en") : std::string(target_language)},
        {"echoTargetLanguage", true}};
  }
  json setup = {{"model", std::string(kLiveModel)}, {"generationConfig", std::move(generation)}};
  if (translation_mode) {
    // An explicit empty object is written as {}; a default-constructed value would be written as
    // null.
    setup["outputAudioTranscription"] = json::object();
  } else if (!system_prompt.empty()) {
    setup["systemInstruction"] = {
        {"parts", json::array({json{{"text", std::string(system_prompt)}}})}};
  }
  return quillon::json::write_compact(json{{"setup", std::move(setup)}});
}

// The turn is marked complete in the same message, so no closing message has to follow. Quotes and
// line breaks in `text` are escaped by the JSON writer.
std::string build_client_content(std::string_view text) {
  json message = {
      {"clientContent",
       {{"turnComplete", true},
        {"turns",
         json::array({json{{"role", "user"},
                           {"parts", json::array({json{{"text", std::string(text)}}})}}})}}}};
  return quillon::json::write_compact(message);
}

// The rate travels inside the MIME type: 16000 gives "audio/pcm;rate=16000". The Base64 text is
// passed on unchecked.
std::string build_realtime_input(std::string_view base64_audio, std::uint32_t sample_rate) {
  json message = {
      {"realtimeInput",
       {{"audio",
         {{"data", std::string(base64_audio)},
          {"mimeType", "audio/pcm;rate=" + std::to_string(sample_rate)}}}}}};
  return quillon::json::write_compact(message);
}

Result<ServerMessage> read_server_message(std::string_view text) {
  quillon::json::ReadOptions options;
  options.max_depth = kMaxServerMessageDepth;
  // The predicate answers whether a duplicate may pass, hence the negation.
  options.allow_duplicate = [](std::string_view key) { return !is_known_member(key); };
  auto document = quillon::json::read_strict(text, options);
  if (!document.ok()) return fail("unreadable server message: {}", document.error());

  try {
    const json& root = expect_object(*document, "message");
    ServerMessage message;
    // Any non-null value counts as the acknowledgement, an empty object included. The members are
    // tested independently, so one message can fill several records, and one with none of them is
    // still a success with every record absent.
    if (const json* setup = optional_member(root, "setupComplete")) message.setup_complete = *setup;
    if (const json* content = optional_member(root, "serverContent")) {
      message.server_content = read_server_content(*content);
    }
    if (const json* go_away = optional_member(root, "goAway")) {
      expect_object(*go_away, "goAway");
      GoAway record;
      // Kept as raw JSON of whatever type arrived, so an unexpected form does not reject the
      // message.
      if (const json* left = optional_member(*go_away, "timeLeft")) record.time_left = *left;
      message.go_away = std::move(record);
    }
    if (const json* error = optional_member(root, "error")) {
      message.error = read_server_error(*error);
    }
    return message;
  } catch (const Reject& reject) {
    return fail("unreadable server message: {}", reject.what);
  }
}

// Code 429 decides alone; otherwise the status must match. Code 503 with status "UNAVAILABLE" is a
// conflict, code 503 without a status is not, and the message text is not consulted.
bool is_conflict_error(const ServerError& error) {
  if (error.code && *error.code == 429) return true;
  if (!error.status) return false;
  const std::string& status = *error.status;
  return status.find("RESOURCE_EXHAUSTED") != std::string::npos ||
         status.find("UNAVAILABLE") != std::string::npos ||
         status.find("ABORTED") != std::string::npos;
}

// Both halves are required: 1011 with another reason is not a conflict, nor is a matching reason
// without a code.
bool is_conflict_close(std::optional<std::uint16_t> code, std::string_view reason) {
  return code && (*code == 1011 || *code == 1013) &&
         reason.find("RESOURCE_EXHAUSTED") != std::string_view::npos;
}

std::string setup_error_text(const std::optional<std::string>& message) {
  return error_text(message, "unknown setup error");
}

std::string server_error_text(const std::optional<std::string>& message) {
  return error_text(message, "unknown server error");
}

}  // namespace quillon::google
