// Build-time tool: compiles a built page folder into a C++ asset table.
//
//   quillon_embed_assets --dist DIR --out FILE.cpp --function NAMESPACE::NAME
//
// Every regular file under DIR becomes one entry keyed by its URL path ("/index.html"), stored
// Brotli-compressed with its original size and content type. Beside the files the table carries
// the page policy's script hash sources: one global hash of the module script that "/index.html"
// loads, and for each HTML page the hashes of its inline scripts. The generated file defines
// `const quillon::AssetSet& NAMESPACE::NAME()` (see desktop/native/platform/assets.hpp).
//
// Exit status: 0 on success, 1 on any failure (message on stderr); the output file is written
// only when everything succeeded, so a failed run never leaves a half table behind.
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Options {
  fs::path dist;
  fs::path out;
  std::string function;  // "ns::name"
};

std::optional<Options> parse_args(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    const std::string value = argv[i + 1];
    if (key == "--dist") {
      o.dist = value;
    } else if (key == "--out") {
      o.out = value;
    } else if (key == "--function") {
      o.function = value;
    } else {
      return std::nullopt;
    }
  }
  if (o.dist.empty() || o.out.empty() || o.function.empty() || argc % 2 == 0) return std::nullopt;
  return o;
}

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream data;
  data << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(data).str();
}

std::optional<std::string> brotli(const std::string& input) {
  std::string output(BrotliEncoderMaxCompressedSize(input.size()) + 16, '\0');
  std::size_t size = output.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, input.size(),
                             reinterpret_cast<const std::uint8_t*>(input.data()), &size,
                             reinterpret_cast<std::uint8_t*>(output.data()))) {
    return std::nullopt;
  }
  output.resize(size);
  return output;
}

std::string base64(const unsigned char* data, std::size_t size) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < size; i += 3) {
    const std::uint32_t b0 = data[i];
    const std::uint32_t b1 = i + 1 < size ? data[i + 1] : 0;
    const std::uint32_t b2 = i + 2 < size ? data[i + 2] : 0;
    const std::uint32_t v = (b0 << 16) | (b1 << 8) | b2;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < size ? kAlphabet[(v >> 6) & 63] : '=';
    out += i + 2 < size ? kAlphabet[v & 63] : '=';
  }
  return out;
}

// The policy's source form of a script hash: 'sha256-<Base64 of the SHA-256 digest>'.
std::string sha256_source(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  return "'sha256-" + base64(digest, length) + "'";
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string content_type(const fs::path& path) {
  static const std::map<std::string, std::string> kTypes = {
      {".html", "text/html"},         {".js", "text/javascript"},   {".mjs", "text/javascript"},
      {".css", "text/css"},           {".svg", "image/svg+xml"},    {".png", "image/png"},
      {".jpg", "image/jpeg"},         {".jpeg", "image/jpeg"},      {".gif", "image/gif"},
      {".webp", "image/webp"},        {".ico", "image/x-icon"},     {".json", "application/json"},
      {".map", "application/json"},   {".woff", "font/woff"},       {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},           {".txt", "text/plain"},       {".wasm", "application/wasm"},
  };
  const auto it = kTypes.find(lower(path.extension().string()));
  return it == kTypes.end() ? "application/octet-stream" : it->second;
}

// One opening <script ...> tag and what follows up to its </script>.
struct ScriptTag {
  std::string attributes;
  std::string body;
};

std::vector<ScriptTag> script_tags(const std::string& html) {
  std::vector<ScriptTag> tags;
  const std::string lowered = lower(html);
  std::size_t pos = 0;
  while ((pos = lowered.find("<script", pos)) != std::string::npos) {
    const std::size_t tag_end = lowered.find('>', pos);
    if (tag_end == std::string::npos) break;
    const std::size_t close = lowered.find("</script", tag_end);
    if (close == std::string::npos) break;
    tags.push_back({html.substr(pos + 7, tag_end - pos - 7), html.substr(tag_end + 1, close - tag_end - 1)});
    pos = close;
  }
  return tags;
}

// The value of attribute `name` in a tag's attribute text, quoted or bare.
std::optional<std::string> attribute(const std::string& attributes, const std::string& name) {
  const std::string lowered = lower(attributes);
  std::size_t pos = 0;
  while ((pos = lowered.find(name, pos)) != std::string::npos) {
    const bool starts_word = pos == 0 || std::isspace(static_cast<unsigned char>(lowered[pos - 1]));
    std::size_t p = pos + name.size();
    while (p < lowered.size() && std::isspace(static_cast<unsigned char>(lowered[p]))) ++p;
    if (!starts_word || p >= lowered.size() || lowered[p] != '=') {
      pos += name.size();
      continue;
    }
    ++p;
    while (p < lowered.size() && std::isspace(static_cast<unsigned char>(lowered[p]))) ++p;
    if (p < attributes.size() && (attributes[p] == '"' || attributes[p] == '\'')) {
      const char quote = attributes[p];
      const std::size_t end = attributes.find(quote, p + 1);
      if (end == std::string::npos) return std::nullopt;
      return attributes.substr(p + 1, end - p - 1);
    }
    std::size_t end = p;
    while (end < attributes.size() && !std::isspace(static_cast<unsigned char>(attributes[end])) &&
           attributes[end] != '/') {
      ++end;
    }
    return attributes.substr(p, end - p);
  }
  return std::nullopt;
}

struct Entry {
  std::string key;  // URL path
  std::string type;
  std::string raw;
  std::string compressed;
};

void write_bytes(std::ostream& out, const std::string& bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ',';
    if (i % 32 == 31) out << '\n';
  }
}

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

int run(const Options& options) {
  if (!fs::is_directory(options.dist)) {
    std::cerr << "embed_assets: not a folder: " << options.dist << '\n';
    return 1;
  }
  std::vector<Entry> entries;
  for (const auto& item : fs::recursive_directory_iterator(options.dist)) {
    if (!item.is_regular_file()) continue;
    const auto raw = read_file(item.path());
    if (!raw) {
      std::cerr << "embed_assets: cannot read " << item.path() << '\n';
      return 1;
    }
    auto compressed = brotli(*raw);
    if (!compressed) {
      std::cerr << "embed_assets: cannot compress " << item.path() << '\n';
      return 1;
    }
    const std::string key = "/" + fs::relative(item.path(), options.dist).generic_string();
    entries.push_back({key, content_type(item.path()), *raw, std::move(*compressed)});
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
  const auto find = [&](const std::string& key) -> const Entry* {
    for (const auto& e : entries) {
      if (e.key == key) return &e;
    }
    return nullptr;
  };

  // The global hash: the module script that the page shell loads.
  std::vector<std::string> global_hashes;
  if (const Entry* index = find("/index.html")) {
    for (const auto& tag : script_tags(index->raw)) {
      const auto type = attribute(tag.attributes, "type");
      const auto src = attribute(tag.attributes, "src");
      if (!type || *type != "module" || !src) continue;
      std::string path = *src;
      if (path.rfind("./", 0) == 0) path = path.substr(1);
      if (path.empty() || path[0] != '/') path = "/" + path;
      const Entry* script = find(path);
      if (!script) {
        std::cerr << "embed_assets: /index.html loads " << *src << ", which is not in the folder\n";
        return 1;
      }
      global_hashes.push_back(sha256_source(script->raw));
      break;
    }
  }

  const std::size_t split = options.function.rfind("::");
  const std::string ns = split == std::string::npos ? "" : options.function.substr(0, split);
  const std::string name = split == std::string::npos ? options.function : options.function.substr(split + 2);

  std::ostringstream out;
  out << "// Generated by quillon_embed_assets from " << options.dist.filename().string()
      << ". Do not edit.\n#include \"desktop/native/platform/assets.hpp\"\n\n#include <array>\n\nnamespace {\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    out << "const unsigned char kData" << i << "[] = {\n";
    write_bytes(out, entries[i].compressed);
    out << "};\n";
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].type != "text/html") continue;
    out << "constexpr std::string_view kInlineHashes" << i << "[] = {";
    for (const auto& tag : script_tags(entries[i].raw)) {
      if (!attribute(tag.attributes, "src")) out << quoted(sha256_source(tag.body)) << ", ";
    }
    out << "\"\"};\n";
  }
  out << "constexpr std::string_view kGlobalHashes[] = {";
  for (const auto& h : global_hashes) out << quoted(h) << ", ";
  out << "\"\"};\n";
  out << "const quillon::EmbeddedAsset kAssets[] = {\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    out << "  {" << quoted(entries[i].key) << ", " << quoted(entries[i].type) << ", {kData" << i << ", sizeof kData" << i
        << "}, " << entries[i].raw.size() << "},\n";
  }
  out << "};\n";
  out << "const quillon::PageHashes kPageHashes[] = {\n";
  std::size_t pages = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].type != "text/html") continue;
    ++pages;
    out << "  {" << quoted(entries[i].key) << ", std::span(kInlineHashes" << i << ").first(std::size(kInlineHashes" << i
        << ") - 1)},\n";
  }
  if (pages == 0) out << "  {\"\", {}},\n";
  out << "};\n}  // namespace\n\n";
  if (!ns.empty()) out << "namespace " << ns << " {\n";
  out << "const quillon::AssetSet& " << name << "() {\n"
      << "  static const quillon::AssetSet set{kAssets, std::span(kGlobalHashes).first(std::size(kGlobalHashes) - 1), "
      << "std::span(kPageHashes).first(" << pages << ")};\n  return set;\n}\n";
  if (!ns.empty()) out << "}  // namespace " << ns << "\n";

  const fs::path temp = options.out.string() + ".tmp";
  {
    std::ofstream file(temp, std::ios::binary | std::ios::trunc);
    file << out.str();
    if (!file.flush()) {
      std::cerr << "embed_assets: cannot write " << temp << '\n';
      return 1;
    }
  }
  std::error_code ec;
  fs::rename(temp, options.out, ec);
  if (ec) {
    std::cerr << "embed_assets: cannot write " << options.out << ": " << ec.message() << '\n';
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse_args(argc, argv);
  if (!options) {
    std::cerr << "usage: quillon_embed_assets --dist DIR --out FILE.cpp --function NAMESPACE::NAME\n";
    return 1;
  }
  try {
    return run(*options);
  } catch (const std::exception& e) {
    std::cerr << "embed_assets: " << e.what() << '\n';
    return 1;
  }
}
