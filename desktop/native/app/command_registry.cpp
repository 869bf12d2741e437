/*
 * Guards and looks up the map from command names to bodies. Both add templates pass through check,
 * which compares a body with its table row before anything is stored, so a mismatch shows at
 * start-up and not on a call.
 */
#include "desktop/native/app/command_registry.hpp"

#include <fmt/format.h>

namespace quillon {

namespace {

std::string type_list(const std::vector<ArgType>& types) {
  std::string out = "(";
  for (std::size_t i = 0; i < types.size(); ++i) {
    if (i != 0) out += ", ";
    out += arg_type_name(types[i]);
  }
  out += ')';
  return out;
}

}  // namespace

Result<const CommandSpec*> CommandRegistry::check(std::string_view name, CommandKind kind,
                                                  const std::vector<ArgType>& types) const {
  const CommandSpec* spec = find_command(name);
  if (spec == nullptr) return fail("no command named {} in the command table", name);
  // Without this test, emplace would silently keep the first body and drop the new one.
  if (handlers_.contains(name)) return fail("command {} already has a body", name);
  if (spec->kind != kind) {
    return fail("command {} is {} but its body is {}", name,
                spec->kind == CommandKind::sync ? "synchronous" : "asynchronous",
                kind == CommandKind::sync ? "synchronous" : "asynchronous");
  }
  std::vector<ArgType> expected;
  expected.reserve(spec->args.size());
  for (const auto& arg : spec->args) expected.push_back(arg.type);
  // Compares count, order and type, so a row of text then number refuses a body taking number then
  // text.
  if (expected != types) {
    return fail("command {} reads {} but its body takes {}", name, type_list(expected),
                type_list(types));
  }
  // Callers key the map by this row's name, so the `name` argument need not outlive the call.
  return spec;
}

const CommandHandlers* CommandRegistry::find(std::string_view name) const {
  auto it = handlers_.find(name);
  return it == handlers_.end() ? nullptr : &it->second;
}

std::vector<std::string_view> CommandRegistry::registered_names() const {
  std::vector<std::string_view> names;
  names.reserve(handlers_.size());
  for (const auto& [name, handlers] : handlers_) names.push_back(name);
  return names;
}

}  // namespace quillon
