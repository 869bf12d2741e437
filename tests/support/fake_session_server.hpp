// Replies of the session server for tests, served by FakeHttpServer: the success reply with a
// live-service key, plain or in the scrambled form the client undoes.
#pragma once

#include "desktop/native/app/engine/session_server.hpp"
#include "tests/support/fake_http_server.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace quillon::test {

inline FakeResponse session_reply(const std::string& live_key, bool scrambled = false) {
  nlohmann::json body = {{"session_id", "s-1"},
                         {"api_key", scrambled ? scramble_api_key(live_key) : live_key}};
  if (scrambled) body["api_key_scrambled"] = true;
  return FakeResponse::json(200, body.dump());
}

}  // namespace quillon::test
