#include "desktop/native/app/dotenv.hpp"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

namespace quillon {
namespace {

bool is_key_char(char c, bool first) {
  const auto u = static_cast<unsigned char>(c);
  return std::isalpha(u) != 0 || c == '_' || (!first && (std::isdigit(u) != 0 || c == '.'));
}

std::string trim(std::string_view s) {
  const auto* ws = " \t\r";
  const std::size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return std::string(s.substr(b, s.find_last_not_of(ws) - b + 1));
}

// Reads the value part of one line; nullopt when it is malformed.
std::optional<std::string> parse_value(std::string_view raw) {
  const std::string v = trim(raw);
  if (v.empty()) return std::string();
  if (v[0] == '\'') {
    const std::size_t end = v.find('\'', 1);
    if (end == std::string::npos) return std::nullopt;
    const std::string rest = trim(std::string_view(v).substr(end + 1));
    if (!rest.empty() && rest[0] != '#') return std::nullopt;
    return v.substr(1, end - 1);
  }
  if (v[0] == '"') {
    std::string out;
    for (std::size_t i = 1; i < v.size(); ++i) {
      const char c = v[i];
      if (c == '"') {
        const std::string rest = trim(std::string_view(v).substr(i + 1));
        if (!rest.empty() && rest[0] != '#') return std::nullopt;
        return out;
      }
      if (c == '\\' && i + 1 < v.size()) {
        const char e = v[++i];
        switch (e) {
          case 'n': out += '\n'; break;
          case 't': out += '\t'; break;
          case 'r': out += '\r'; break;
          case '"': case '\\': case '$': case '\'': out += e; break;
          default: out += '\\'; out += e; break;
        }
        continue;
      }
      out += c;
    }
    return std::nullopt;  // no closing quote
  }
  std::string value = v;
  if (const std::size_t hash = value.find(" #"); hash != std::string::npos) value = trim(value.substr(0, hash));
  return value;
}

}  // namespace

Result<void> parse_dotenv(const std::string& text, std::vector<std::pair<std::string, std::string>>& parsed) {
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    std::string_view rest = line;
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    if (rest.empty() || rest.front() == '#' || rest == "\r") continue;
    if (rest.substr(0, 7) == "export ") rest.remove_prefix(7);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    std::size_t k = 0;
    while (k < rest.size() && is_key_char(rest[k], k == 0)) ++k;
    std::string key(rest.substr(0, k));
    rest.remove_prefix(k);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    if (key.empty() || rest.empty() || rest.front() != '=') return fail(".env line {} is malformed", number);
    rest.remove_prefix(1);
    auto value = parse_value(rest);
    if (!value) return fail(".env line {} is malformed", number);
    parsed.emplace_back(std::move(key), std::move(*value));
  }
  return {};
}

Result<std::filesystem::path> load_dotenv(const std::filesystem::path& start) {
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::absolute(start, ec);
  if (ec) return fail("no .env file: {}", ec.message());
  while (true) {
    const auto candidate = folder / ".env";
    if (std::filesystem::exists(candidate, ec)) {
      std::ifstream in(candidate, std::ios::binary);
      if (!std::filesystem::is_regular_file(candidate, ec) || !in) return fail("cannot read {}", candidate.string());
      std::ostringstream text;
      text << in.rdbuf();
      if (in.bad()) return fail("cannot read {}", candidate.string());
      std::vector<std::pair<std::string, std::string>> vars;
      auto parsed = parse_dotenv(std::move(text).str(), vars);
      for (const auto& [key, value] : vars) setenv(key.c_str(), value.c_str(), /*overwrite=*/0);
      if (!parsed) return std::move(parsed).take_error();
      return candidate;
    }
    if (!folder.has_parent_path() || folder.parent_path() == folder) break;
    folder = folder.parent_path();
  }
  return fail("no .env file found");
}

}  // namespace quillon
