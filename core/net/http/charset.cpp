/*
 * Turns a reply body into UTF-8 text in two stages: choosing an encoding, then converting.
 * decode_body_text looks for a byte-order mark first, then takes the charset parameter from the
 * header and finds its row in a static label table. UTF-8 and two special encodings are decoded by
 * hand; the others go from bytes to UTF-16 and on to UTF-8 through ICU. When an ICU step fails,
 * the same bytes are read as lossy UTF-8, so callers get text rather than an error.
 */
#include "core/net/http/charset.hpp"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>
#include <unicode/ustring.h>

#include <array>
#include <memory>
#include <vector>

#include "core/util/unicode.hpp"

namespace quillon::net {
namespace {

// One row of the label table. Labels are stored in lower case because find_encoding lowers the
// label it is given before comparing; a label with a capital letter would never match.
struct Encoding {
  std::string_view name;       // the Encoding Standard's name
  std::string_view icu;        // ICU converter name; empty for the ones decoded here
  std::vector<std::string_view> labels;
};

// The Encoding Standard's label table.
const std::vector<Encoding>& encodings() {
  // Built once on first use and never changed, so pointers to its rows and views of its names stay
  // valid. The name and the converter may differ: "gb2312" finds the row named GBK, which is
  // decoded by the gb18030 converter, a superset of it.
  static const std::vector<Encoding> table = {
      {"UTF-8", "", {"unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8",
                     "x-unicode20utf8"}},
      {"IBM866", "ibm-866", {"866", "cp866", "csibm866", "ibm866"}},
      {"ISO-8859-2", "ISO-8859-2", {"csisolatin2", "iso-8859-2", "iso-ir-101", "iso8859-2",
                                    "iso88592", "iso_8859-2", "iso_8859-2:1987", "l2", "latin2"}},
      {"ISO-8859-3", "ISO-8859-3", {"csisolatin3", "iso-8859-3", "iso-ir-109", "iso8859-3",
                                    "iso88593", "iso_8859-3", "iso_8859-3:1988", "l3", "latin3"}},
      {"ISO-8859-4", "ISO-8859-4", {"csisolatin4", "iso-8859-4", "iso-ir-110", "iso8859-4",
                                    "iso88594", "iso_8859-4", "iso_8859-4:1988", "l4", "latin4"}},
      {"ISO-8859-5", "ISO-8859-5", {"csisolatincyrillic", "cyrillic", "iso-8859-5", "iso-ir-144",
                                    "iso8859-5", "iso88595", "iso_8859-5", "iso_8859-5:1988"}},
      {"ISO-8859-6", "ISO-8859-6", {"arabic", "asmo-708", "csiso88596e", "csiso88596i",
                                    "csisolatinarabic", "ecma-114", "iso-8859-6", "iso-8859-6-e",
                                    "iso-8859-6-i", "iso-ir-127", "iso8859-6", "iso88596",
                                    "iso_8859-6", "iso_8859-6:1987"}},
      {"ISO-8859-7", "ISO-8859-7", {"csisolatingreek", "ecma-118", "elot_928", "greek", "greek8",
                                    "iso-8859-7", "iso-ir-126", "iso8859-7", "iso88597",
                                    "iso_8859-7", "iso_8859-7:1987", "sun_eu_greek"}},
      {"ISO-8859-8", "ISO-8859-8", {"csiso88598e", "csisolatinhebrew", "hebrew", "iso-8859-8",
                                    "iso-8859-8-e", "iso-ir-138", "iso8859-8", "iso88598",
                                    "iso_8859-8", "iso_8859-8:1988", "visual"}},
      {"ISO-8859-8-I", "ISO-8859-8", {"csiso88598i", "iso-8859-8-i", "logical"}},
      {"ISO-8859-10", "ISO-8859-10", {"csisolatin6", "iso-8859-10", "iso-ir-157", "iso8859-10",
                                      "iso885910", "l6", "latin6"}},
      {"ISO-8859-13", "ISO-8859-13", {"iso-8859-13", "iso8859-13", "iso885913"}},
      {"ISO-8859-14", "ISO-8859-14", {"iso-8859-14", "iso8859-14", "iso885914"}},
      {"ISO-8859-15", "ISO-8859-15", {"csisolatin9", "iso-8859-15", "iso8859-15", "iso885915",
                                      "iso_8859-15", "l9"}},
      {"ISO-8859-16", "ISO-8859-16", {"iso-8859-16"}},
      {"KOI8-R", "KOI8-R", {"cskoi8r", "koi", "koi8", "koi8-r", "koi8_r"}},
      {"KOI8-U", "KOI8-U", {"koi8-ru", "koi8-u"}},
      {"macintosh", "macintosh", {"csmacintosh", "mac", "macintosh", "x-mac-roman"}},
      {"windows-874", "windows-874", {"dos-874", "iso-8859-11", "iso8859-11", "iso885911",
                                      "tis-620", "windows-874"}},
      {"windows-1250", "windows-1250", {"cp1250", "windows-1250", "x-cp1250"}},
      {"windows-1251", "windows-1251", {"cp1251", "windows-1251", "x-cp1251"}},
      {"windows-1252", "windows-1252", {"ansi_x3.4-1968", "ascii", "cp1252", "cp819",
                                        "csisolatin1", "ibm819", "iso-8859-1", "iso-ir-100",
                                        "iso8859-1", "iso88591", "iso_8859-1", "iso_8859-1:1987",
                                        "l1", "latin1", "us-ascii", "windows-1252", "x-cp1252"}},
      {"windows-1253", "windows-1253", {"cp1253", "windows-1253", "x-cp1253"}},
      {"windows-1254", "windows-1254", {"cp1254", "csisolatin5", "iso-8859-9", "iso-ir-148",
                                        "iso8859-9", "iso88599", "iso_8859-9", "iso_8859-9:1989",
                                        "l5", "latin5", "windows-1254", "x-cp1254"}},
      {"windows-1255", "windows-1255", {"cp1255", "windows-1255", "x-cp1255"}},
      {"windows-1256", "windows-1256", {"cp1256", "windows-1256", "x-cp1256"}},
      {"windows-1257", "windows-1257", {"cp1257", "windows-1257", "x-cp1257"}},
      {"windows-1258", "windows-1258", {"cp1258", "windows-1258", "x-cp1258"}},
      {"x-mac-cyrillic", "x-mac-cyrillic", {"x-mac-cyrillic", "x-mac-ukrainian"}},
      {"GBK", "gb18030", {"chinese", "csgb2312", "csiso58gb231280", "gb2312", "gb_2312",
                          "gb_2312-80", "gbk", "iso-ir-58", "x-gbk"}},
      {"gb18030", "gb18030", {"gb18030"}},
      {"Big5", "Big5-HKSCS", {"big5", "big5-hkscs", "cn-big5", "csbig5", "x-x-big5"}},
      {"EUC-JP", "EUC-JP", {"cseucpkdfmtjapanese", "euc-jp", "x-euc-jp"}},
      {"ISO-2022-JP", "ISO-2022-JP", {"csiso2022jp", "iso-2022-jp"}},
      {"Shift_JIS", "windows-31j", {"csshiftjis", "ms932", "ms_kanji", "shift-jis", "shift_jis",
                                    "sjis", "windows-31j", "x-sjis"}},
      {"EUC-KR", "windows-949", {"cseuckr", "csksc56011987", "euc-kr", "iso-ir-149", "korean",
                                 "ks_c_5601-1987", "ks_c_5601-1989", "ksc5601", "ksc_5601",
                                 "windows-949"}},
      {"replacement", "", {"csiso2022kr", "hz-gb-2312", "iso-2022-cn", "iso-2022-cn-ext",
                           "iso-2022-kr", "replacement"}},
      {"UTF-16BE", "UTF-16BE", {"unicodefffe", "utf-16be"}},
      {"UTF-16LE", "UTF-16LE", {"csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff",
                                "utf-16", "utf-16le"}},
      {"x-user-defined", "", {"x-user-defined"}},
  };
  return table;
}

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

std::string_view trim_ascii_space(std::string_view text) {
  while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
  return text;
}

// Changes only A to Z and leaves other bytes alone, so the result does not depend on the process
// locale as tolower would.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Compares the whole trimmed, lowered label, so " Latin1 " finds windows-1252 while "latin" finds
// nothing. An empty label also gives null.
const Encoding* find_encoding(std::string_view label) {
  const std::string key = ascii_lower(trim_ascii_space(label));
  for (const Encoding& encoding : encodings()) {
    for (std::string_view known : encoding.labels) {
      if (known == key) return &encoding;
    }
  }
  return nullptr;
}

// Copies well-formed sequences from the input unchanged and writes U+FFFD for the scalars reported
// as replacements. A U+FFFD already present in the input takes the first branch too and comes out
// the same. The reserved size is only a starting guess, since one bad byte can grow to three.
std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const unicode::Scalar s : unicode::Scalars(bytes)) {
    if (s.value == unicode::kReplacement) {
      unicode::append_utf8(out, s.value);
    } else {
      out.append(bytes.substr(s.offset, s.size));
    }
  }
  return out;
}

// Every undecodable sequence becomes one U+FFFD, whatever substitute the converter defines.
void substitute_replacement(const void* /*context*/, UConverterToUnicodeArgs* args,
                            const char* /*bytes*/, int32_t /*length*/,
                            UConverterCallbackReason reason, UErrorCode* status) {
  if (reason > UCNV_IRREGULAR) return;  // reset, close, clone: nothing to write
  static const UChar kFffd = 0xFFFD;
  *status = U_ZERO_ERROR;
  // With the status cleared, ICU carries on after the bad sequence; left set, the error would end
  // the whole conversion.
  ucnv_cbToUWriteUChars(args, &kFffd, 1, 0, status);
}

struct ConverterDeleter {
  void operator()(UConverter* converter) const noexcept { ucnv_close(converter); }
};

// Converts in two steps, bytes to UTF-16 and UTF-16 to UTF-8. A converter that cannot be opened or
// a conversion that fails leads back to the lossy UTF-8 reading of the original bytes.
std::string decode_with_icu(std::string_view bytes, std::string_view icu_name) {
  UErrorCode status = U_ZERO_ERROR;
  // ICU wants a NUL-terminated name, which a string_view does not promise, hence the temporary
  // string.
  std::unique_ptr<UConverter, ConverterDeleter> converter(
      ucnv_open(std::string(icu_name).c_str(), &status));
  if (U_FAILURE(status) || !converter) return decode_utf8_lossy(bytes);
  ucnv_setToUCallBack(converter.get(), substitute_replacement, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) return decode_utf8_lossy(bytes);

  // Each input byte yields at most two UTF-16 units (a surrogate pair needs at least two bytes).
  std::vector<UChar> units(bytes.size() * 2 + 2);
  // The two extra units keep the buffer non-empty for an empty body and leave room for a
  // terminator: 3 bytes get 8 units. The returned length does not count the terminator.
  const int32_t length = ucnv_toUChars(converter.get(), units.data(),
                                       static_cast<int32_t>(units.size()), bytes.data(),
                                       static_cast<int32_t>(bytes.size()), &status);
  if (U_FAILURE(status)) return decode_utf8_lossy(bytes);

  std::string out;
  int32_t needed = 0;
  status = U_ZERO_ERROR;
  // A measuring pass: with no output buffer, ICU only reports the UTF-8 length in `needed` and
  // sets an overflow error for non-empty text. Unpaired surrogates count as U+FFFD, as they do in
  // the writing pass.
  u_strToUTF8WithSub(nullptr, 0, &needed, units.data(), length, 0xFFFD, nullptr, &status);
  out.resize(static_cast<std::size_t>(needed));
  // ICU functions return at once when handed a failed status, so the overflow from the measuring
  // pass has to be cleared before the real one.
  status = U_ZERO_ERROR;
  // The capacity is exactly the text length. ICU then has no room for its terminator and reports a
  // warning, not a failure; std::string supplies its own.
  u_strToUTF8WithSub(out.data(), needed, &needed, units.data(), length, 0xFFFD, nullptr, &status);
  if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) {
    return decode_utf8_lossy(bytes);
  }
  return out;
}

}  // namespace

// Walks the parameters after the first semicolon and returns the first one named charset, in
// whatever letter case. Both text/html; charset=utf-8 and text/html; Charset="utf-8" give utf-8. A
// charset with nothing after the equals sign gives an empty string, not nullopt.
std::optional<std::string> content_type_charset(std::string_view content_type) {
  std::size_t pos = content_type.find(';');
  while (pos != std::string_view::npos) {
    std::string_view rest = content_type.substr(pos + 1);
    const std::size_t end = rest.find(';');
    // For the last parameter `end` is npos, and substr then takes all that is left.
    std::string_view parameter = trim_ascii_space(rest.substr(0, end));
    const std::size_t eq = parameter.find('=');
    if (eq != std::string_view::npos &&
        ascii_lower(trim_ascii_space(parameter.substr(0, eq))) == "charset") {
      std::string_view value = trim_ascii_space(parameter.substr(eq + 1));
      // The size check keeps a lone quote from matching as both opening and closing quote, which
      // would make size() - 2 wrap around.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      return std::string(value);
    }
    // `end` counts from the character after the current semicolon. In "a;b=1;charset=x" the first
    // semicolon is at 1 and `end` is 3, so the next is at 1 + 1 + 3 = 5.
    pos = end == std::string_view::npos ? end : pos + 1 + end;
  }
  return std::nullopt;
}

std::optional<std::string_view> encoding_for_label(std::string_view label) {
  const Encoding* encoding = find_encoding(label);
  if (encoding == nullptr) return std::nullopt;
  // The view points at a string literal in the table, so it outlives the label passed in.
  return encoding->name;
}

std::string decode_body_text(std::string_view body, std::string_view content_type) {
  // A byte-order mark decides over the label.
  if (body.substr(0, 3) == "\xEF\xBB\xBF") return decode_utf8_lossy(body.substr(3));
  // The mark is cut off before conversion so that it does not reach the text as U+FEFF. A body
  // shorter than the mark just fails the comparison, because substr clips its length.
  if (body.substr(0, 2) == "\xFF\xFE") return decode_with_icu(body.substr(2), "UTF-16LE");
  if (body.substr(0, 2) == "\xFE\xFF") return decode_with_icu(body.substr(2), "UTF-16BE");

  const Encoding* encoding = nullptr;
  if (const auto label = content_type_charset(content_type)) encoding = find_encoding(*label);
  // The null test comes first because the later branches read the row. A missing charset and an
  // unknown label both end here.
  if (encoding == nullptr || encoding->name == "UTF-8") return decode_utf8_lossy(body);
  // The whole body collapses into a single U+FFFD, however long it is; an empty body stays empty.
  if (encoding->name == "replacement") return body.empty() ? std::string() : "\xEF\xBF\xBD";
  if (encoding->name == "x-user-defined") {
    std::string out;
    for (char c : body) {
      const auto byte = static_cast<unsigned char>(c);
      // ASCII stays as it is and the upper half moves to a private-use range: 0x80 becomes U+F780
      // and 0xFF becomes U+F7FF, so the original byte can be recovered.
      unicode::append_utf8(out, byte < 0x80 ? char32_t{byte} : char32_t{0xF780u + byte - 0x80u});
    }
    return out;
  }
  // Rows without a converter name have all been handled above, so the name passed here is a real
  // one.
  return decode_with_icu(body, encoding->icu);
}

}  // namespace quillon::net
