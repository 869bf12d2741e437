// The real HttpClient over libcurl (see http_client.hpp for the rules it keeps).
#pragma once

#include "core/net/http/http_client.hpp"

#include <memory>

namespace quillon::net {

class CurlHttpClient final : public HttpClient {
 public:
  // Fails when libcurl cannot be initialised or `options.ca_file` cannot be read.
  [[nodiscard]] static Result<std::shared_ptr<CurlHttpClient>> create(HttpClientOptions options);

  [[nodiscard]] Result<HttpResponse> send(const HttpRequest& request) override;

  // Prefer create(), which also checks the options.
  explicit CurlHttpClient(HttpClientOptions options) : options_(std::move(options)) {}

 private:
  HttpClientOptions options_;
};

}  // namespace quillon::net
