#include "platform/base/text.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <charconv>
#include <cstdint>

namespace platform {
namespace {

constexpr char32_t kInvalid = 0xFFFFFFFF;

// DecodeRune reads one UTF-8 sequence at `text[i]`, giving the code point (kInvalid for a malformed
// sequence, which then counts as one byte) and its length.
char32_t DecodeRune(std::string_view text, std::size_t i, std::size_t& length) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
  const unsigned char b0 = byte(0);
  length = 1;
  if (b0 < 0x80) return b0;
  int n = 0;
  char32_t c = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    n = 1, c = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 2, c = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 3, c = b0 & 0x07, min = 0x10000;
  } else {
    return kInvalid;
  }
  if (i + static_cast<std::size_t>(n) >= text.size()) return kInvalid;
  for (int k = 1; k <= n; ++k) {
    if ((byte(k) & 0xC0) != 0x80) return kInvalid;
    c = (c << 6) | (byte(k) & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return kInvalid;
  length = static_cast<std::size_t>(n) + 1;
  return c;
}

locale_t Utf8Locale() {
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

bool IsSeparator(char32_t c) {
  if (c < 0x80) {
    const bool word = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    return !word;
  }
  return IsUnicodeSpace(c);
}

char32_t ToTitle(char32_t c) {
  // The four digraph letters have a title case of their own, between lower and upper case.
  switch (c) {
    case 0x01C4:
    case 0x01C5:
    case 0x01C6:
      return 0x01C5;
    case 0x01C7:
    case 0x01C8:
    case 0x01C9:
      return 0x01C8;
    case 0x01CA:
    case 0x01CB:
    case 0x01CC:
      return 0x01CB;
    case 0x01F1:
    case 0x01F2:
    case 0x01F3:
      return 0x01F2;
    default:
      break;
  }
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c;
  const locale_t locale = Utf8Locale();
  if (locale == static_cast<locale_t>(nullptr)) return c;
  return static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), locale));
}

}  // namespace

bool IsUnicodeSpace(char32_t c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view TrimSpace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t len = 0;
    const char32_t c = DecodeRune(text, begin, len);
    if (c == kInvalid || !IsUnicodeSpace(c)) break;
    begin += len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last sequence.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    std::size_t len = 0;
    const char32_t c = DecodeRune(text, start, len);
    if (c == kInvalid || start + len != end || !IsUnicodeSpace(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string TitleCase(std::string_view text) {
  // Only a word's first character can change, and most already are title case: the text is copied in
  // runs between the characters that do change, rather than character by character.
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  bool at_word_start = true;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = 0;
    const char32_t c = DecodeRune(text, i, len);
    if (c != kInvalid && at_word_start) {
      if (const char32_t title = ToTitle(c); title != c) {
        out.append(text.substr(copied, i - copied));
        AppendUtf8(title, out);
        copied = i + len;
      }
    }
    at_word_start = c != kInvalid && IsSeparator(c);
    i += len;
  }
  out.append(text.substr(copied));
  return out;
}

std::optional<std::int64_t> ParseCount(std::string_view text, std::int64_t max) {
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || text.front() == '-' || ec != std::errc() || end != text.data() + text.size() || value < 1 ||
      value > max) {
    return std::nullopt;
  }
  return value;
}

void AppendUtf8(char32_t c, std::string& out) {
  std::uint32_t cp = c;
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

namespace {

// EscapeForLine gives the form a byte takes in OneLine's output; `hex` holds it when it is written in hex.
std::string_view EscapeForLine(const char& c, char (&hex)[4]) {
  switch (c) {
    case '\r':
      return "\\r";
    case '\n':
      return "\\n";
    case '\t':
      return "\\t";
    case '\\':
      return "\\\\";
    default:
      break;
  }
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x20 && byte != 0x7f) return std::string_view(&c, 1);
  static constexpr char kDigits[] = "0123456789abcdef";
  hex[0] = '\\';
  hex[1] = 'x';
  hex[2] = kDigits[byte >> 4];
  hex[3] = kDigits[byte & 0xf];
  return std::string_view(hex, 4);
}

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string OneLine(std::string_view text, std::size_t limit) {
  static constexpr std::string_view kCut = "...";
  char hex[4];
  std::size_t whole = 0;  // the escaped size of the whole text, counted only as far as past the limit
  for (std::size_t i = 0; i < text.size() && whole <= limit; ++i) whole += EscapeForLine(text[i], hex).size();
  const std::size_t room = whole <= limit ? limit : limit - std::min(limit, kCut.size());
  std::string out;
  out.reserve(std::min(whole, limit));
  std::size_t i = 0;
  for (; i < text.size(); ++i) {
    const std::string_view piece = EscapeForLine(text[i], hex);
    if (out.size() + piece.size() > room) break;
    out += piece;
  }
  if (i == text.size()) return out;
  // The cut falls between escapes; it must not fall inside a character either.
  if (IsContinuationByte(text[i])) {
    while (!out.empty() && IsContinuationByte(out.back())) out.pop_back();
    if (!out.empty()) out.pop_back();  // the character's first byte
  }
  out += kCut;
  return out;
}

}  // namespace platform
