// The bodies of the page's commands, keyed by the command table's names.
//
// A body is a non-generic callable whose parameters are the row's argument types in the row's
// order (by value or const reference):
//   text -> std::string             optional_text -> std::optional<std::string>
//   number -> float                 optional_u32  -> std::optional<std::uint32_t>
//   unsigned_integer -> uint64_t    number_list   -> std::vector<float>
//   boolean -> bool                 named_number_lists -> std::vector<NamedNumbers>
//   records -> the record type, with its ArgReader specialisation in scope.
// A synchronous body returns void, Status, Result<T> or T (T with a ReplyWriter); an asynchronous
// one returns boost::asio::awaitable of the same. Bodies capture what they use (the shared
// state, the event emitter) when they are registered.
//
// Registration happens during start-up, before the registry is handed to the Dispatcher; the
// registry is read-only afterwards.
#pragma once

#include "core/util/result.hpp"
#include "desktop/native/app/command_args.hpp"
#include "desktop/native/app/command_message.hpp"
#include "desktop/native/app/command_reply.hpp"
#include "desktop/native/app/command_table.hpp"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace quillon {

// The two ways a registered command runs. Exactly one of them is set, by the row's kind.
struct CommandHandlers {
  const CommandSpec* spec = nullptr;
  // Reads the arguments, runs the body on the calling thread, returns the outcome.
  std::function<CommandOutcome(const nlohmann::json& args)> run_sync;
  // The same as a coroutine; the body is awaited inside it.
  std::function<boost::asio::awaitable<CommandOutcome>(nlohmann::json args)> run_async;
};

namespace detail {

template <class F>
struct callable_traits : callable_traits<decltype(&F::operator())> {};
template <class R, class... A>
struct callable_traits<R (*)(A...)> {
  using result = R;
  using args = std::tuple<std::remove_cvref_t<A>...>;
};
template <class C, class R, class... A>
struct callable_traits<R (C::*)(A...) const> : callable_traits<R (*)(A...)> {};
template <class C, class R, class... A>
struct callable_traits<R (C::*)(A...)> : callable_traits<R (*)(A...)> {};

template <class T>
struct awaitable_value {
  static constexpr bool is_awaitable = false;
};
template <class T, class E>
struct awaitable_value<boost::asio::awaitable<T, E>> {
  static constexpr bool is_awaitable = true;
  using type = T;
};

template <class Body, class... A>
CommandOutcome run_sync_body(Body& body, const CommandSpec& spec, const nlohmann::json& args) {
  auto read = read_args<A...>(spec, args);
  if (!read) return reject_with(read.error());
  using R = std::invoke_result_t<Body&, A...>;
  if constexpr (std::is_void_v<R>) {
    std::apply(body, std::move(read).value());
    return CommandOutcome{true, "null"};
  } else {
    return to_outcome(std::apply(body, std::move(read).value()));
  }
}

// Takes the body and the arguments by value: both live in this coroutine's frame until the
// body's own coroutine has finished.
template <class Body, class... A>
boost::asio::awaitable<CommandOutcome> run_async_body(Body body, const CommandSpec* spec,
                                                      nlohmann::json args) {
  auto read = read_args<A...>(*spec, args);
  if (!read) co_return reject_with(read.error());
  std::tuple<A...> values = std::move(read).value();
  using R = typename awaitable_value<std::invoke_result_t<Body&, A...>>::type;
  if constexpr (std::is_void_v<R>) {
    co_await std::apply(body, std::move(values));
    co_return CommandOutcome{true, "null"};
  } else {
    co_return to_outcome(co_await std::apply(body, std::move(values)));
  }
}

template <class Body>
boost::asio::awaitable<CommandOutcome> run_async_reading(Body body, nlohmann::json args) {
  using R = typename awaitable_value<std::invoke_result_t<Body&, const nlohmann::json&>>::type;
  if constexpr (std::is_void_v<R>) {
    co_await body(args);
    co_return CommandOutcome{true, "null"};
  } else {
    co_return to_outcome(co_await body(args));
  }
}

template <class Body, class Tuple>
struct body_binder;
template <class Body, class... A>
struct body_binder<Body, std::tuple<A...>> {
  static std::vector<ArgType> arg_types() { return {ArgReader<A>::type...}; }

  static CommandHandlers bind(const CommandSpec* spec, Body body) {
    CommandHandlers handlers;
    handlers.spec = spec;
    using R = typename callable_traits<Body>::result;
    if constexpr (awaitable_value<R>::is_awaitable) {
      handlers.run_async = [spec, body = std::move(body)](nlohmann::json args) {
        return run_async_body<Body, A...>(body, spec, std::move(args));
      };
    } else {
      handlers.run_sync = [spec, body = std::move(body)](const nlohmann::json& args) mutable {
        return run_sync_body<Body, A...>(body, *spec, args);
      };
    }
    return handlers;
  }
};

}  // namespace detail

class CommandRegistry {
 public:
  // Adds the body of the table's command `name`. Fails, registering nothing, when the name is not
  // in the table, already has a body, or the body's parameter types or kind (awaitable result or
  // not) differ from the row.
  template <class Body>
  [[nodiscard]] Status add(std::string_view name, Body body) {
    using traits = detail::callable_traits<Body>;
    using binder = detail::body_binder<Body, typename traits::args>;
    constexpr bool is_async = detail::awaitable_value<typename traits::result>::is_awaitable;
    auto spec = check(name, is_async ? CommandKind::async : CommandKind::sync, binder::arg_types());
    if (!spec) return std::move(spec).take_error();
    handlers_.emplace((*spec)->name, binder::bind(*spec, std::move(body)));
    return {};
  }

  // Adds a body that reads the argument object itself: `body(const nlohmann::json& args)`,
  // returning as a body above. It must follow the row's reading order and answer the shell's
  // argument error texts (command_args.hpp); for modules that own the reading of their records.
  // The same checks as `add`, except for the argument types.
  template <class Body>
  [[nodiscard]] Status add_reading_args(std::string_view name, Body body) {
    using R = std::invoke_result_t<Body&, const nlohmann::json&>;
    constexpr bool is_async = detail::awaitable_value<R>::is_awaitable;
    const CommandSpec* row = find_command(name);
    std::vector<ArgType> types;
    if (row != nullptr) {
      for (const auto& arg : row->args) types.push_back(arg.type);
    }
    auto spec = check(name, is_async ? CommandKind::async : CommandKind::sync, types);
    if (!spec) return std::move(spec).take_error();
    CommandHandlers handlers;
    handlers.spec = *spec;
    if constexpr (is_async) {
      handlers.run_async = [body = std::move(body)](nlohmann::json args) {
        return detail::run_async_reading(body, std::move(args));
      };
    } else {
      handlers.run_sync = [body = std::move(body)](const nlohmann::json& args) mutable {
        if constexpr (std::is_void_v<R>) {
          body(args);
          return CommandOutcome{true, "null"};
        } else {
          return to_outcome(body(args));
        }
      };
    }
    handlers_.emplace((*spec)->name, std::move(handlers));
    return {};
  }

  // The handlers of `name`, or nullptr when it is not in the table or has no body yet.
  [[nodiscard]] const CommandHandlers* find(std::string_view name) const;

  // Names with a body, in table order.
  [[nodiscard]] std::vector<std::string_view> registered_names() const;

 private:
  [[nodiscard]] Result<const CommandSpec*> check(std::string_view name, CommandKind kind,
                                                 const std::vector<ArgType>& types) const;

  std::map<std::string_view, CommandHandlers, std::less<>> handlers_;
};

}  // namespace quillon
