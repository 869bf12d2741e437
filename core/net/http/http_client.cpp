/*
 * Finds reply headers by name, turns a reply's status and body into text, and lets a coroutine
 * await the blocking send. For that, async_send starts a detached thread that owns the request and
 * a share of the client, then posts the outcome to the coroutine's executor. A failed send takes
 * the same path, inside the Result.
 */
#include "core/net/http/http_client.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <thread>

#include "core/net/http/charset.hpp"
#include "core/net/http/status_phrase.hpp"

namespace quillon::net {
namespace {

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Folds A to Z only, by adding 32 ('A' 65 becomes 'a' 97); other bytes must match exactly,
    // whatever the locale.
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string_view> find_header(const HttpHeaders& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    // The view points into `headers`, so it must not outlive them or a change to them.
    if (equal_ignoring_ascii_case(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

std::string_view HttpResponse::status_phrase() const noexcept { return http_status_phrase(status); }

std::string HttpResponse::text() const { return decode_body_text(body, content_type); }

boost::asio::awaitable<Result<HttpResponse>> async_send(std::shared_ptr<HttpClient> client,
                                                        HttpRequest request) {
  // std::optional only because completion values must be default-constructible.
  using Outcome = std::optional<Result<HttpResponse>>;
  auto executor = co_await boost::asio::this_coro::executor;
  // Named, not a temporary inside the co_await expression: GCC 12 mishandles the lifetime of
  // such temporaries across the suspension.
  auto initiation = [client = std::move(client), executor](auto handler, HttpRequest req) mutable {
    // Counts as outstanding work, so the io_context does not run dry while the coroutine is
    // suspended and only the thread is busy.
    auto work = boost::asio::make_work_guard(executor);
    std::thread([client = std::move(client), req = std::move(req), handler = std::move(handler),
                 work = std::move(work)]() mutable {
      Outcome result(client->send(req));
      // Taken before the handler is moved into the posted lambda below.
      auto target = boost::asio::get_associated_executor(handler, work.get_executor());
      boost::asio::post(target,
                        [handler = std::move(handler), result = std::move(result)]() mutable {
                          std::move(handler)(std::move(result));
                        });
    }).detach();
  };
  auto operation = boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(Outcome)>(
      std::move(initiation), boost::asio::use_awaitable, std::move(request));
  Outcome outcome = co_await std::move(operation);
  // Holds a value here, as the thread fills it before posting.
  co_return std::move(*outcome);
}

}  // namespace quillon::net
