// The page's files compiled into the program, and how a request path finds one.
#pragma once

#include "core/util/result.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quillon {

// One embedded file: its URL path key ("/index.html"), content type and Brotli-compressed bytes.
struct EmbeddedAsset {
  std::string_view path;
  std::string_view content_type;
  std::span<const unsigned char> brotli;
  std::size_t size = 0;  // bytes once decompressed
};

// The inline-script hash sources of one HTML page ("'sha256-...'").
struct PageHashes {
  std::string_view path;
  std::span<const std::string_view> script_hashes;
};

// A whole embedded page: the files (sorted by path) and the script hash sources the page policy
// adds to script-src. Constant data, generated at build time by quillon_embed_assets.
struct AssetSet {
  std::span<const EmbeddedAsset> assets;
  std::span<const std::string_view> global_script_hashes;
  std::span<const PageHashes> page_hashes;
};

// Exact, case-sensitive lookup by key; nullptr when absent.
const EmbeddedAsset* find_asset(const AssetSet& set, std::string_view key);

// The inline-script hashes of the page at `key` (empty when none are listed).
std::span<const std::string_view> page_script_hashes(const AssetSet& set, std::string_view key);

// Resolves the path of a request to the key of the file that answers it: one trailing "/" is
// dropped, the rest percent-decoded; an empty path means "index.html"; then the path, the path
// + ".html", the path + "/index.html" and finally "index.html" are tried as keys. Fails with
// "Asset not found: <path>" when not even "/index.html" exists.
Result<std::string> resolve_asset_key(const AssetSet& set, std::string_view request_path);

// The decompressed bytes of an asset; fails when the stored data is not a valid Brotli stream
// of the recorded size.
Result<std::string> decompress_asset(const EmbeddedAsset& asset);

}  // namespace quillon
