// The session server: where each session gets its live-service key in exchange for the account
// key ("POST {base}/v1/connect").
#pragma once

#include "core/util/secret_bytes.hpp"

#include <string>
#include <string_view>

namespace quillon {

// The request address: `server_url` without its trailing slashes, every "wss://" turned into
// "https://", then "/v1/connect". Nothing else is rewritten (a ws:// address stays and is then
// refused by the HTTP client).
[[nodiscard]] std::string connect_url(std::string_view server_url);

// The scrambled form in which the session server may send a key (marked "api_key_scrambled"):
// the key's bytes in reverse order, in standard padded Base64. A keyless, reversible encoding
// that only keeps the key from being read at a glance; it is no protection.
[[nodiscard]] std::string scramble_api_key(std::string_view key);
// Undoes scramble_api_key. A text that is no such encoding gives the empty key (the live
// service then refuses the session).
[[nodiscard]] SecretBytes unscramble_api_key(std::string_view scrambled);

}  // namespace quillon
