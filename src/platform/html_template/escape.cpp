#include "platform/html_template/escape.h"

#include <bit>
#include <cmath>
#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/base/overloaded.h"
#include "platform/html_template/html_context.h"
#include "platform/html_template/value_text.h"

namespace platform::html_template::internal {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";
constexpr char kLowerHex[] = "0123456789abcdef";

constexpr bool IsAsciiAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

void AppendPercent(unsigned char c, std::string& out) {
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

// The escapes below run once per escaped byte, so they are written by hand
// rather than through a run-time format string.

// "\u00XX", lower-case hex.
void AppendJsUnicodeEscape(unsigned char c, std::string& out) {
  const char escape[] = {'\\', 'u', '0', '0', kLowerHex[c >> 4], kLowerHex[c & 15]};
  out.append(escape, sizeof escape);
}

// "&#N;", N in decimal.
void AppendNumericReference(unsigned char c, std::string& out) {
  out += "&#";
  if (c >= 100) out += static_cast<char>('0' + c / 100);
  if (c >= 10) out += static_cast<char>('0' + c / 10 % 10);
  out += static_cast<char>('0' + c % 10);
  out += ';';
}

// "\X " or "\XX ", lower-case hex without leading zeros; the space ends the
// escape so a following hex digit is not read into it.
void AppendCssEscape(unsigned char c, std::string& out) {
  out += '\\';
  if (c >= 16) out += kLowerHex[c >> 4];
  out += kLowerHex[c & 15];
  out += ' ';
}

// ByteSet is a set of bytes, made at compile time from a predicate.
class ByteSet {
 public:
  template <class Pred>
  consteval explicit ByteSet(Pred holds) {
    for (int c = 0; c < 256; ++c) bits_[c] = holds(static_cast<unsigned char>(c));
  }
  bool Has(char c) const { return bits_[static_cast<unsigned char>(c)]; }
  // FindOutside returns the offset of the first byte of `s` outside the set, or s.size().
  std::size_t FindOutside(std::string_view s) const {
    std::size_t i = 0;
    while (i < s.size() && Has(s[i])) ++i;
    return i;
  }

 private:
  bool bits_[256] = {};
};

constexpr bool IsIn(std::string_view set, unsigned char c) { return set.find(static_cast<char>(c)) != set.npos; }

// The bytes that stand as they are: in text and attribute values, in a URL a template prints (its
// structure kept), and in one part of a URL.
constexpr ByteSet kHtmlKeeps([](unsigned char c) { return c != 0 && !IsIn("&<>\"'", c); });
constexpr ByteSet kUrlKeeps([](unsigned char c) { return IsAsciiAlnum(c) || IsIn("-._~:/?#[]@!$&'()*+,;=%", c); });
constexpr ByteSet kMailtoAddressKeeps([](unsigned char c) {
  return IsAsciiAlnum(c) || IsIn("-._~:/[]@!$'()*+,;=%", c);
});
constexpr ByteSet kUnreserved([](unsigned char c) { return IsAsciiAlnum(c) || IsIn("-._~", c); });

// AppendReplacing appends `s` with each byte that `find` finds replaced by the text `replace` gives for it;
// `find` returns the offset of the first such byte in a text, or the text's size. Runs of bytes kept go out
// in one append: most printed values have no byte to replace.
template <class Find, class Replace>
void AppendReplacing(std::string_view s, Find find, std::string& out, Replace replace) {
  for (std::size_t at = find(s); at < s.size(); at = find(s)) {
    out.append(s.data(), at);
    out.append(replace(s[at]));
    s.remove_prefix(at + 1);
  }
  out.append(s);
}

#if defined(__SSE2__)
// HtmlSpecialMask has bit i set where byte i of `block` is one that EscapeHtml replaces. & and ' differ
// only in bit 0, < and > only in bit 1: with that bit set, one compare finds either byte of a pair.
inline unsigned HtmlSpecialMask(__m128i block) {
  const auto is = [](__m128i bytes, char c) { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)); };
  const auto with_bit = [block](char bit) { return _mm_or_si128(block, _mm_set1_epi8(bit)); };
  const __m128i hits = _mm_or_si128(_mm_or_si128(is(with_bit(1), '\''), is(with_bit(2), '>')),
                                    _mm_or_si128(is(block, '"'), is(block, '\0')));
  return static_cast<unsigned>(_mm_movemask_epi8(hits));
}
#endif

// AppendPercentEscaping appends `s` with every byte outside `keep` percent-escaped.
void AppendPercentEscaping(std::string_view s, const ByteSet& keep, std::string& out) {
  char escaped[3] = {'%'};
  const auto find = [&keep](std::string_view t) { return keep.FindOutside(t); };
  AppendReplacing(s, find, out, [&](char c) {
    escaped[1] = kHex[static_cast<unsigned char>(c) >> 4];
    escaped[2] = kHex[static_cast<unsigned char>(c) & 15];
    return std::string_view(escaped, 3);
  });
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// AppendJsEscaped escapes for JS string content; `extra` lists further characters to backslash-escape.
void AppendJsEscaped(std::string_view s, std::string_view extra, std::string& out) {
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      default:
        break;
    }
    // U+2028 and U+2029 end a line inside older JS strings.
    if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
      continue;
    }
    if (c < 0x20 || std::string_view("\"'`$<>&=+/{}").find(static_cast<char>(c)) != std::string_view::npos) {
      AppendJsUnicodeEscape(c, out);
      continue;
    }
    if (c < 0x80 && extra.find(static_cast<char>(c)) != std::string_view::npos) {
      out += '\\';
    }
    out += static_cast<char>(c);
  }
}

void AppendJsNumber(double d, std::string& out) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  AppendDouble(d, out);
}

void AppendJsLiteral(const Value& v, std::string& out) {
  std::visit(platform::Overloaded{
                 [&](const Value::Null&) { out += "null"; },
                 [&](bool b) { out += b ? "true" : "false"; },
                 [&](std::int32_t i) { AppendInt(i, out); },
                 [&](std::int64_t i) { AppendInt(i, out); },
                 [&](double d) { AppendJsNumber(d, out); },
                 [&](const Text& s) {
                   out += '"';
                   AppendJsEscaped(s, "", out);
                   out += '"';
                 },
                 [&](const Timestamp&) {
                   out += '"';
                   AppendJsEscaped(DefaultText(v), "", out);
                   out += '"';
                 },
                 [&](const std::shared_ptr<const Value::List>& l) {
                   out += '[';
                   for (size_t i = 0; i < l->size(); ++i) {
                     if (i > 0) out += ',';
                     AppendJsLiteral((*l)[i], out);
                   }
                   out += ']';
                 },
                 [&](const std::shared_ptr<const Value::Map>& m) {
                   out += '{';
                   bool first = true;
                   for (const auto& [k, e] : *m) {
                     if (!first) out += ',';
                     first = false;
                     out += '"';
                     AppendJsEscaped(k, "", out);
                     out += "\":";
                     AppendJsLiteral(e, out);
                   }
                   out += '}';
                 },
             },
             v.variant());
}

}  // namespace

std::size_t FindHtmlSpecialPortable(std::string_view s) { return kHtmlKeeps.FindOutside(s); }

// EscapeHtml prints most of a page's values, which are mostly clean, so its scan for bytes to replace
// tests 16 bytes at a time. Nothing outside `s` is read: the last step reads the 16 bytes that end `s`,
// overlapping bytes already found clean, so the first byte it marks is still the first in `s`. A text of 8
// to 15 bytes is read as one block the same way, its first 8 bytes and its last 8.
std::size_t FindHtmlSpecial(std::string_view s) {
#if defined(__SSE2__)
  const char* p = s.data();
  const std::size_t n = s.size();
  if (n >= 16) {
    const auto block_at = [p](std::size_t at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at)); };
    for (std::size_t at = 0; at < n - 16; at += 16) {
      if (const unsigned hits = HtmlSpecialMask(block_at(at))) return at + std::countr_zero(hits);
    }
    const unsigned hits = HtmlSpecialMask(block_at(n - 16));
    return hits == 0 ? n : n - 16 + std::countr_zero(hits);
  }
  if (n >= 8) {
    const auto half = [](const char* q) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q)); };
    const unsigned hits = HtmlSpecialMask(_mm_unpacklo_epi64(half(p), half(p + n - 8)));
    if (hits == 0) return n;
    const std::size_t first = std::countr_zero(hits);
    return first < 8 ? first : n - 8 + (first - 8);  // the block's upper half is the last 8 bytes
  }
#endif
  return FindHtmlSpecialPortable(s);
}

void EscapeHtml(std::string_view s, std::string& out) {
  AppendReplacing(s, FindHtmlSpecial, out, [](char c) -> std::string_view {
    switch (c) {
      case '&':
        return "&amp;";
      case '<':
        return "&lt;";
      case '>':
        return "&gt;";
      case '"':
        return "&#34;";
      case '\'':
        return "&#39;";
      default:
        return "\xEF\xBF\xBD";  // NUL
    }
  });
}

void EscapeHtmlUnquoted(std::string_view s, std::string& out) {
  if (s.empty()) {
    out += kUnsafe;
    return;
  }
  for (char c : s) {
    switch (c) {
      case ' ':
      case '\t':
      case '\n':
      case '\f':
      case '\r':
      case '=':
      case '`':
        AppendNumericReference(static_cast<unsigned char>(c), out);
        break;
      default:
        EscapeHtml(std::string_view(&c, 1), out);
    }
  }
}

void FilterAttrName(std::string_view s, std::string& out) {
  bool ok = !s.empty();
  for (char c : s) ok = ok && (IsAsciiAlnum(static_cast<unsigned char>(c)) || c == '-' || c == '_');
  if (!ok || ClassifyAttr(s) != AttrType::kPlain) {
    out += kUnsafe;
    return;
  }
  for (char c : s) out += Lower(c);
}

void FilterUrl(std::string_view s, std::string& out) {
  const size_t colon = s.find(':');
  const size_t structure = s.find_first_of("/?#");
  if (colon != std::string_view::npos && colon < structure) {
    std::string scheme;
    for (char c : s.substr(0, colon)) scheme += Lower(c);
    if (scheme != "http" && scheme != "https" && scheme != "mailto") {
      out += kUnsafeUrl;
      return;
    }
  }
  out += s;
}

void FilterRefresh(std::string_view s, bool after_delay, std::string& out) {
  auto is_delay = [](char c) { return (c >= '0' && c <= '9') || c == '.'; };
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; };
  size_t i = 0;
  if (!after_delay) {
    while (i < s.size() && is_space(s[i])) ++i;
    if (i == s.size() || !is_delay(s[i])) {  // no delay: never a redirect
      out += s;
      return;
    }
  }
  while (i < s.size() && is_delay(s[i])) ++i;
  if (i == s.size() || !(is_space(s[i]) || s[i] == ';' || s[i] == ',')) {
    out += s;
    return;
  }
  const size_t url = i + RefreshUrlStart(s.substr(i));
  out += s.substr(0, url);
  FilterUrl(s.substr(url), out);
}

void NormalizeUrl(std::string_view s, std::string& out) { AppendPercentEscaping(s, kUrlKeeps, out); }

void EscapeMailtoAddress(std::string_view s, std::string& out) { AppendPercentEscaping(s, kMailtoAddressKeeps, out); }

void EscapeUrl(std::string_view s, std::string& out) { AppendPercentEscaping(s, kUnreserved, out); }

void EscapeUrlQuery(std::string_view s, std::string& out) {
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsAsciiAlnum(c) || ch == '-' || ch == '.' || ch == '_' || ch == '~') {
      out += ch;
    } else if (ch == ' ') {
      out += '+';
    } else {
      AppendPercent(c, out);
    }
  }
}

void AppendJsValue(const Value& v, std::string& out) {
  out += ' ';
  AppendJsLiteral(v, out);
  out += ' ';
}

void EscapeJsString(std::string_view s, std::string& out) { AppendJsEscaped(s, "", out); }

void EscapeJsRegexp(std::string_view s, std::string& out) {
  // An empty pattern would turn /{{.}}/ into a line comment.
  if (s.empty()) {
    out += "(?:)";
    return;
  }
  AppendJsEscaped(s, ".*?^[]()|-", out);
}

void BreakJsMarkup(std::string_view s, std::string& out) {
  if (s.empty()) return;
  const char first = Lower(s[0]);
  if (first == '!' || first == '-' || std::string_view("script").find(first) != std::string_view::npos) {
    AppendJsUnicodeEscape(static_cast<unsigned char>(s[0]), out);
    s.remove_prefix(1);
  }
  out += s;
}

void FilterCssValue(std::string_view s, std::string& out) {
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (!IsAsciiAlnum(c) && std::string_view(" \t#%.,-_").find(ch) == std::string_view::npos) {
      out += kUnsafe;
      return;
    }
  }
  out += s;
}

void EscapeCss(std::string_view s, std::string& out) {
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsAsciiAlnum(c) || c >= 0x80) {
      out += ch;
    } else {
      AppendCssEscape(c, out);
    }
  }
}

}  // namespace platform::html_template::internal
