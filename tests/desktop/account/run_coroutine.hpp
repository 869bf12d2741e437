// Runs one coroutine to its end on a fresh io_context and returns its result.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <exception>
#include <optional>
#include <utility>

namespace quillon::test {

template <class T>
T run_coroutine(boost::asio::awaitable<T> coroutine) {
  boost::asio::io_context context;
  std::optional<T> result;
  // Results need not be default-constructible: the value is kept by a wrapping coroutine.
  auto wrapper = [&result, &coroutine]() -> boost::asio::awaitable<void> {
    T value = co_await std::move(coroutine);
    result.emplace(std::move(value));
  };
  boost::asio::co_spawn(context, wrapper, [](std::exception_ptr error) {
    if (error) std::rethrow_exception(error);
  });
  context.run();
  return std::move(*result);
}

}  // namespace quillon::test
