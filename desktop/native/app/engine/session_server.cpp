#include "desktop/native/app/engine/session_server.hpp"

#include "core/util/base64.hpp"

#include <algorithm>

namespace quillon {

std::string connect_url(std::string_view server_url) {
  while (!server_url.empty() && server_url.back() == '/') server_url.remove_suffix(1);
  std::string base;
  constexpr std::string_view kFrom = "wss://";
  std::size_t at = 0;
  while (true) {
    const std::size_t found = server_url.find(kFrom, at);
    base.append(server_url.substr(at, found - at));
    if (found == std::string_view::npos) break;
    base.append("https://");
    at = found + kFrom.size();
  }
  return base + "/v1/connect";
}

std::string scramble_api_key(std::string_view key) {
  std::string reversed(key.rbegin(), key.rend());
  std::string encoded = base64::encode(reversed);
  secure_wipe(reversed.data(), reversed.size());
  return encoded;
}

SecretBytes unscramble_api_key(std::string_view scrambled) {
  auto decoded = base64::decode(scrambled);
  if (!decoded) return {};
  std::string& bytes = decoded.value();
  std::reverse(bytes.begin(), bytes.end());
  return SecretBytes(std::move(bytes));
}

}  // namespace quillon
