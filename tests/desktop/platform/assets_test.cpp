/*
 * Checks the path from embedded page files to a usable application context: resolving a request
 * path to a key, decompressing the file behind it, hashing the page's script and building the
 * context. Small hand-made tables with empty data cover key lookup, where contents do not matter.
 * The fixture page covers the rest, compared with the same files on disk under
 * QUILLON_FIXTURE_PAGE_DIR, so the embedded set and that folder must stay in step.
 */
#include "desktop/native/platform/app_context.hpp"
#include "desktop/native/platform/assets.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace quillon_test {
const quillon::AssetSet& fixture_page_assets();
}

namespace quillon {
namespace {

// Binary mode keeps the bytes exact for comparison. A file that cannot be opened gives an empty
// string, not a failure.
std::string read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Builds a script hash in the form a Content-Security-Policy uses. The 32-byte digest needs 4 *
// ((32 + 2) / 3) = 44 base64 characters; the prefix with its quote adds 8 and the closing quote 1,
// giving the 53 expected below. EVP_EncodeBlock also writes a terminating zero, which lands on the
// string's own terminator.
std::string sha256_source(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_sha256(), nullptr);
  std::string b64(4 * ((n + 2) / 3), '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), digest, static_cast<int>(n));
  return "'sha256-" + b64 + "'";
}

// A table whose keys matter, not its bytes.
AssetSet keys_only(const std::vector<EmbeddedAsset>& assets) { return AssetSet{assets, {}, {}}; }

TEST(ResolveAssetKey, FallbacksInOrder) {
  const std::vector<EmbeddedAsset> assets = {
      {"/index.html", "text/html", {}, 0},      {"/about.html", "text/html", {}, 0},
      {"/docs/index.html", "text/html", {}, 0}, {"/assets/app.css", "text/css", {}, 0},
      {"/a b/é.txt", "text/plain", {}, 0},      {"/Readme", "text/plain", {}, 0},
  };
  const AssetSet set = keys_only(assets);
  // An exact key wins; otherwise .html or /index.html is appended, so /about finds /about.html and
  // /docs finds /docs/index.html. A path that matches nothing gets the root /index.html instead of
  // an error.
  const std::pair<const char*, const char*> cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/assets/app.css", "/assets/app.css"},
      {"/assets/app.css/", "/assets/app.css"},  // one trailing slash dropped
      {"/about", "/about.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/a%20b/%C3%A9.txt", "/a b/é.txt"},       // percent-decoded
      {"/readme", "/index.html"},                // keys are case-sensitive
      {"/nothing/here", "/index.html"},
      {"/%FF", "/index.html"},                   // not UTF-8: replacement character, no such file
  };
  for (const auto& [path, key] : cases) {
    auto resolved = resolve_asset_key(set, path);
    ASSERT_TRUE(resolved.ok()) << path;
    EXPECT_EQ(*resolved, key) << path;
  }
}

TEST(ResolveAssetKey, FailsWithoutIndex) {
  const std::vector<EmbeddedAsset> assets = {{"/app.js", "text/javascript", {}, 0}};
  auto resolved = resolve_asset_key(keys_only(assets), "/missing");
  ASSERT_FALSE(resolved.ok());
  EXPECT_EQ(resolved.error(), "Asset not found: /missing");
  // The missing index matters only to the last fallback: an exact key still resolves.
  EXPECT_TRUE(resolve_asset_key(keys_only(assets), "/app.js").ok());
}

TEST(EmbeddedPage, EveryFileDecompressesToItsBytes) {
  const auto& set = quillon_test::fixture_page_assets();
  const std::filesystem::path dir = QUILLON_FIXTURE_PAGE_DIR;
  std::size_t files = 0;
  for (const auto& item : std::filesystem::recursive_directory_iterator(dir)) {
    if (!item.is_regular_file()) continue;
    ++files;
    const std::string key = "/" + std::filesystem::relative(item.path(), dir).generic_string();
    const EmbeddedAsset* asset = find_asset(set, key);
    ASSERT_NE(asset, nullptr) << key;
    auto bytes = decompress_asset(*asset);
    ASSERT_TRUE(bytes.ok()) << key;
    EXPECT_EQ(*bytes, read(item.path())) << key;
    // Data that hardly compresses may grow a little, so up to 15 bytes above the original size are
    // accepted.
    EXPECT_LT(asset->brotli.size(), asset->size + 16) << key;
  }
  // The loop proves that each file on disk is embedded; equal counts add that the set holds
  // nothing beyond them.
  EXPECT_EQ(set.assets.size(), files);
  EXPECT_EQ(find_asset(set, "/index.html")->content_type, "text/html");
  EXPECT_EQ(find_asset(set, "/assets/index-fixture.js")->content_type, "text/javascript");
  EXPECT_EQ(find_asset(set, "/assets/index-fixture.css")->content_type, "text/css");
  EXPECT_EQ(find_asset(set, "/vite.svg")->content_type, "image/svg+xml");
}

TEST(EmbeddedPage, GlobalHashIsTheModuleScriptOfTheShell) {
  const auto& set = quillon_test::fixture_page_assets();
  ASSERT_EQ(set.global_script_hashes.size(), 1u);
  const std::string hash(set.global_script_hashes[0]);
  EXPECT_EQ(hash.size(), 53u);
  // The expected hash is computed from the script on disk, so it follows changes to the fixture
  // without a constant to update.
  EXPECT_EQ(hash, sha256_source(read(std::filesystem::path(QUILLON_FIXTURE_PAGE_DIR) / "assets/index-fixture.js")));
  // The page shell has no inline script.
  EXPECT_TRUE(page_script_hashes(set, "/index.html").empty());
}

TEST(EmbeddedPage, CorruptDataIsAnErrorNotACrash) {
  const unsigned char junk[] = {0x1b, 0xff, 0x00, 0x42, 0x13};
  const EmbeddedAsset asset{"/x.js", "text/javascript", junk, 100};
  EXPECT_FALSE(decompress_asset(asset).ok());

  // A stream that decodes to more than the recorded size is refused too.
  const auto& good = *find_asset(quillon_test::fixture_page_assets(), "/index.html");
  // Only the recorded size of the copy changes, so the stream itself stays valid and the refusal
  // must come from the size check.
  EmbeddedAsset shorter = good;
  shorter.size = good.size - 1;
  EXPECT_FALSE(decompress_asset(shorter).ok());
}

TEST(AppContext, NeedsTheShellPageAndIntactFiles) {
  EXPECT_TRUE(build_app_context(quillon_test::fixture_page_assets()).ok());

  const std::vector<EmbeddedAsset> no_index = {{"/app.js", "text/javascript", {}, 0}};
  auto missing = build_app_context(keys_only(no_index));
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("/index.html"), std::string::npos);

  // The shell page's key is present this time, so the failure comes from its data: building the
  // context must decompress, not just look up names.
  const unsigned char junk[] = {0x1b, 0xff, 0x00};
  const std::vector<EmbeddedAsset> corrupt = {{"/index.html", "text/html", junk, 10}};
  EXPECT_FALSE(build_app_context(keys_only(corrupt)).ok());
}

TEST(AppContext, CarriesTheBuildsProductVersion) {
  auto context = build_app_context(quillon_test::fixture_page_assets());
  ASSERT_TRUE(context.ok());
  // Compared with the build's own definition, so a version change needs no edit here.
  EXPECT_EQ(context->version, QUILLON_BUILD_VERSION);
}

}  // namespace
}  // namespace quillon
