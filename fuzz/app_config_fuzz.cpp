// AppConfig's reader over any config.json text. Properties: every error ends with its place
// (" at line L column C"); an accepted config written in file form or compact form reads back
// equal, and save_config's argument reader agrees with the file reader on the same value.
#include "core/util/json.hpp"
#include "desktop/native/config/app_config.hpp"
#include "fuzz/fuzz_check.hpp"

#include <cstddef>
#include <cstdint>
#include <regex>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillon;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto config = parse_app_config(text);
  if (!config) {
    static const std::regex place(".* at line [1-9][0-9]* column [1-9][0-9]*$");
    FUZZ_CHECK(std::regex_match(config.error(), place));
    return 0;
  }
  for (const std::string& written : {config_to_pretty_json(*config), config_to_json(*config)}) {
    auto back = parse_app_config(written);
    FUZZ_CHECK(back.ok());
    FUZZ_CHECK(*back == *config);
  }
  auto document = json::read_strict(text);
  FUZZ_CHECK(document.ok());
  auto from_arg = config_from_command_arg(nlohmann::json{{"config", *document}});
  FUZZ_CHECK(from_arg.ok());
  FUZZ_CHECK(*from_arg == *config);
  return 0;
}
