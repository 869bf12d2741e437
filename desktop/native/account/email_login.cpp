/*
 * Sends one login request and reads the key out of its JSON reply. The password moves from the
 * parameter into a JSON document and from there into the request body, a `SecretBytes`; the copy
 * left in the document is wiped once the body is built. In the reply a non-empty key wins over an
 * `error` text, and a reply with neither counts as refused credentials.
 */
#include "desktop/native/account/email_login.hpp"

#include <nlohmann/json.hpp>

#include <chrono>

#include "core/net/http/curl_http_client.hpp"
#include "core/util/json.hpp"
#include "core/util/secret_bytes.hpp"

namespace quillon {
namespace {

constexpr std::chrono::seconds kTimeout{15};

SecretBytes login_body(std::string email, std::string password) {
  nlohmann::ordered_json body;
  body["email"] = std::move(email);
  body["password"] = std::move(password);
  body["productSlug"] = "quillon";
  SecretBytes text(json::write_compact(body));
  // Taken by reference, so that the wipe hits the document's own string and not a copy; it must
  // follow the serialization, which still reads the password.
  auto& kept = body["password"].get_ref<std::string&>();
  secure_wipe(kept.data(), kept.size());
  return text;
}

}  // namespace

boost::asio::awaitable<Result<std::string>> desktop_email_login(AccountServer server,
                                                                std::string email,
                                                                std::string password) {
  net::HttpClientOptions options;
  options.timeout = kTimeout;
  options.scheme_policy = server.scheme_policy;
  options.ca_file = server.ca_file;
  auto client = net::CurlHttpClient::create(std::move(options));
  if (!client) {
    // On this path the password has not yet moved into `login_body`, so it is wiped here.
    secure_wipe(password.data(), password.size());
    co_return fail("Client error: {}", client.error());
  }

  net::HttpRequest request;
  request.method = "POST";
  request.url = server.origin + "/api/customer/desktop-login";
  request.headers = {{"Content-Type", "application/json"}};
  request.body = login_body(std::move(email), std::move(password));
  // The client refuses redirects: the password goes to this address and nowhere else.
  // Named awaitable: GCC 12 mishandles temporaries inside a co_await expression.
  std::shared_ptr<net::HttpClient> http = std::move(*client);
  auto sending = net::async_send(std::move(http), std::move(request));
  auto response = co_await std::move(sending);
  if (!response) co_return fail("Connection: {}", response.error());

  auto reply = json::read_strict(response->text());
  if (!reply) co_return fail("Parse: {}", reply.error());
  const nlohmann::json& value = *reply;
  static const nlohmann::json::json_pointer kKey("/apiKey/fullKey");
  // `contains` is false when either level of the path is missing, which keeps `at` from throwing.
  if (value.contains(kKey) && value.at(kKey).is_string()) {
    std::string key = value.at(kKey).get<std::string>();
    // An empty key would read as success to the page, which then overwrites the stored key.
    if (!key.empty()) co_return key;
  }
  // Also reached with an empty key: {"apiKey":{"fullKey":""},"error":"Locked"} returns "Locked".
  if (value.is_object() && value.contains("error") && value.at("error").is_string()) {
    co_return Error{value.at("error").get<std::string>()};
  }
  co_return fail("Invalid credentials");
}

}  // namespace quillon
