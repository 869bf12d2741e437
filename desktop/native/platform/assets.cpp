/*
 * Turns a request path into the key of an embedded file and unpacks such a file. The path is
 * trimmed, percent-decoded and repaired to valid UTF-8, then tried as several keys by exact
 * lookup. The functions keep no state of their own, and lookups return pointers and views into the
 * caller's set.
 */
#include "desktop/native/platform/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>

namespace quillon {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the valid UTF-8 sequence at the start of `s`, or 0 when it is not valid.
std::size_t utf8_sequence(std::string_view s) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(0);
  std::size_t n = 0;
  // These bounds apply to the second byte only. Four lead bytes narrow them: E0 and F0 to refuse
  // overlong forms, ED to refuse surrogates, F4 to refuse values above U+10FFFF.
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  if (b(1) < lo || b(1) > hi) return 0;
  for (std::size_t i = 2; i < n; ++i) {
    if (b(i) < 0x80 || b(i) > 0xBF) return 0;
  }
  return n;
}

// Percent-decodes `path`; byte sequences that are not UTF-8 become U+FFFD.
std::string percent_decode(std::string_view path) {
  std::string bytes;
  for (std::size_t i = 0; i < path.size(); ++i) {
    // A percent sign without two hex digits after it is kept as it stands: "%41" becomes "A", but
    // "%4" stays "%4".
    if (path[i] == '%' && i + 2 < path.size() && hex_value(path[i + 1]) >= 0 && hex_value(path[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(path[i + 1]) * 16 + hex_value(path[i + 2]));
      i += 2;
    } else {
      bytes += path[i];
    }
  }
  std::string text;
  std::string_view rest = bytes;
  while (!rest.empty()) {
    const std::size_t n = utf8_sequence(rest);
    if (n == 0) {
      text += "\xEF\xBF\xBD";
      // Only one byte is skipped, so a cut-off sequence such as E2 82 gives two replacement
      // characters.
      rest.remove_prefix(1);
    } else {
      text.append(rest.substr(0, n));
      rest.remove_prefix(n);
    }
  }
  return text;
}

}  // namespace

const EmbeddedAsset* find_asset(const AssetSet& set, std::string_view key) {
  const auto it = std::find_if(set.assets.begin(), set.assets.end(), [&](const EmbeddedAsset& a) { return a.path == key; });
  return it == set.assets.end() ? nullptr : &*it;
}

std::span<const std::string_view> page_script_hashes(const AssetSet& set, std::string_view key) {
  for (const auto& page : set.page_hashes) {
    if (page.path == key) return page.script_hashes;
  }
  return {};
}

Result<std::string> resolve_asset_key(const AssetSet& set, std::string_view request_path) {
  std::string_view trimmed = request_path;
  if (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  std::string path = percent_decode(trimmed);
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }
  // "/help/" is tried as "/help", "/help.html", "/help/index.html" and "/index.html", so an
  // unknown path still gets the index page.
  for (const std::string& candidate : {path, path + ".html", path + "/index.html", std::string("index.html")}) {
    std::string key = "/" + candidate;
    if (find_asset(set, key)) return key;
  }
  return fail("Asset not found: {}", std::string(request_path));
}

Result<std::string> decompress_asset(const EmbeddedAsset& asset) {
  std::string out(asset.size, '\0');
  // Goes in as the buffer's capacity and comes back as the number of bytes written. A longer
  // stream fails in the decoder for lack of room; a shorter one succeeds there and is caught by
  // the size comparison.
  std::size_t decoded = asset.size;
  const auto status = BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &decoded,
                                              reinterpret_cast<std::uint8_t*>(out.data()));
  if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.size) {
    return fail("Failed to decompress {}", asset.path);
  }
  return out;
}

}  // namespace quillon
