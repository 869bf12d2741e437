// EngineErrorKind: the error of a live session and of building an audio source.
#pragma once

#include <string>

namespace quillon {

class EngineErrorKind {
 public:
  enum class Kind {
    Network,
    Protocol,
    Auth,
    Audio,
    Serialization,  // the JSON reader's or writer's error text
    Base64,         // the Base64 decoder's error text
    Server,
    Conflict,       // the live service signalled a conflict or a rate limit
    Internal,
    Unknown,        // carries no message
  };

  static EngineErrorKind network(std::string m) { return {Kind::Network, std::move(m)}; }
  static EngineErrorKind protocol(std::string m) { return {Kind::Protocol, std::move(m)}; }
  static EngineErrorKind auth(std::string m) { return {Kind::Auth, std::move(m)}; }
  static EngineErrorKind audio(std::string m) { return {Kind::Audio, std::move(m)}; }
  static EngineErrorKind serialization(std::string m) { return {Kind::Serialization, std::move(m)}; }
  static EngineErrorKind base64(std::string m) { return {Kind::Base64, std::move(m)}; }
  static EngineErrorKind server(std::string m) { return {Kind::Server, std::move(m)}; }
  static EngineErrorKind conflict(std::string m) { return {Kind::Conflict, std::move(m)}; }
  static EngineErrorKind internal(std::string m) { return {Kind::Internal, std::move(m)}; }
  static EngineErrorKind unknown() { return {Kind::Unknown, {}}; }

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  // The payload's text; empty for Unknown.
  [[nodiscard]] const std::string& message() const noexcept { return message_; }

  // The display text, e.g. "Network error: refused" or "Unknown error occurred".
  [[nodiscard]] std::string display() const;

  friend bool operator==(const EngineErrorKind&, const EngineErrorKind&) = default;

 private:
  EngineErrorKind(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  Kind kind_;
  std::string message_;
};

}  // namespace quillon
