/*
 * Escaping and the default-form check share one per-character rule, EscapedForm, so IsEscapedPath
 * cannot drift from EscapePath. PercentDecode goes the other way and gives up at the first
 * malformed escape. EscapeHtml is a separate substitution, and no function keeps state between
 * calls.
 */
#include "platform/http/escape.h"

#include <array>
#include <string_view>

namespace platform::http {
namespace {

// Gives 0 to 15, or -1 for a character that is no hex digit in either case.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsUnreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

constexpr std::string_view kPathKept = "/$&+,:;=@";

// EscapedForm is how `c` is spelt in an escaped text: itself, or "%XX" written into `spelling`.
std::string_view EscapedForm(char c, std::string_view kept, std::array<char, 3>& spelling) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  spelling[0] = c;
  if (IsUnreserved(c) || kept.find(c) != std::string_view::npos) return {spelling.data(), 1};
  // Where char is signed, byte 0xC3 would be negative and index before kHex; unsigned, it gives
  // "%C3".
  const auto byte = static_cast<unsigned char>(c);
  spelling = {'%', kHex[byte >> 4], kHex[byte & 0xF]};
  return {spelling.data(), 3};
}

std::string Escape(std::string_view text, std::string_view kept) {
  std::string out;
  out.reserve(text.size());
  std::array<char, 3> spelling;
  // The form is a view into spelling, so it must be appended before the next character overwrites
  // it.
  for (char c : text) out += EscapedForm(c, kept, spelling);
  return out;
}

}  // namespace

Result<std::string> PercentDecode(std::string_view escaped) {
  std::string out;
  out.reserve(escaped.size());
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] != '%') {
      out.push_back(escaped[i]);
      continue;
    }
    // Both digits must lie inside the text: "%2" fails as 0 + 2 >= 2, "%20" passes.
    if (i + 2 >= escaped.size()) return Fail("invalid URL escape");
    const int high = HexValue(escaped[i + 1]);
    const int low = HexValue(escaped[i + 2]);
    if (high < 0 || low < 0) return Fail("invalid URL escape");
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
}

std::string EscapePath(std::string_view path) { return Escape(path, kPathKept); }

bool IsEscapedPath(std::string_view escaped, std::string_view path) {
  std::array<char, 3> spelling;
  for (char c : path) {
    const std::string_view form = EscapedForm(c, kPathKept, spelling);
    // For path "/a/b", the escaped text "/a%2Fb" stops here, since the default form keeps the
    // slash.
    if (!escaped.starts_with(form)) return false;
    escaped.remove_prefix(form.size());
  }
  // Text left over means the escaped form is longer than the path accounts for.
  return escaped.empty();
}

std::string EscapeSegment(std::string_view segment) { return Escape(segment, "$&+,:;=@"); }

std::string EscapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace platform::http
