#include "platform/html_template/char_refs.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>

#include "platform/base/text.h"
#include "platform/html_template/char_ref_table.h"

namespace platform::html_template::internal {
namespace {

bool IsAsciiAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// NumericRefCodePoint is the character a numeric reference to `n` stands for.
std::uint32_t NumericRefCodePoint(std::uint32_t n) {
  // Windows-1252 for the C1 controls; 0 marks the five codes that it leaves undefined.
  static constexpr std::uint16_t kC1[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                            0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                            0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                            0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
  if (n == 0 || n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return 0xFFFD;
  if (n >= 0x80 && n <= 0x9F && kC1[n - 0x80] != 0) return kC1[n - 0x80];
  return n;
}

// DecodeNumeric decodes the reference that starts with "&#" at the front of `s`; nullopt when no digit
// follows, which leaves the text as it is.
std::optional<std::size_t> DecodeNumeric(std::string_view s, std::string& out) {
  std::size_t i = 2;
  int base = 10;
  if (i < s.size() && (s[i] == 'x' || s[i] == 'X')) {
    base = 16;
    ++i;
  }
  std::uint32_t n = 0;
  const auto [end, ec] = std::from_chars(s.data() + i, s.data() + s.size(), n, base);
  if (end == s.data() + i) return std::nullopt;
  AppendUtf8(ec == std::errc() ? NumericRefCodePoint(n) : 0xFFFD, out);
  std::size_t used = static_cast<std::size_t>(end - s.data());
  if (used < s.size() && s[used] == ';') ++used;
  return used;
}

// LongestNamedRef is the longest name of the table that `name` begins with.
const NamedRef* LongestNamedRef(std::string_view name) {
  const auto refs = NamedRefs();
  for (std::size_t len = std::min(name.size(), kLongestRefName); len > 0; --len) {
    const std::string_view prefix = name.substr(0, len);
    const auto it = std::lower_bound(refs.begin(), refs.end(), prefix,
                                     [](const NamedRef& r, std::string_view n) { return r.name < n; });
    if (it != refs.end() && it->name == prefix) return &*it;
  }
  return nullptr;
}

}  // namespace

std::string DecodeAttrRefs(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] != '&') {
      out += s[i++];
      continue;
    }
    const std::string_view rest = s.substr(i);
    if (rest.starts_with("&#")) {
      if (auto used = DecodeNumeric(rest, out)) {
        i += *used;
        continue;
      }
    } else if (const NamedRef* ref = LongestNamedRef(rest.substr(1))) {
      const std::size_t end = 1 + ref->name.size();
      // Inside attribute values "&copy=1" and "&notit" stay as written, for the sake of old URLs.
      const bool kept = !ref->name.ends_with(';') && end < rest.size() && (rest[end] == '=' || IsAsciiAlnum(rest[end]));
      if (!kept) {
        out += ref->text;
        i += end;
        continue;
      }
    }
    out += s[i++];
  }
  return out;
}

bool EndsInOpenRef(std::string_view s) {
  const std::size_t amp = s.rfind('&');
  if (amp == std::string_view::npos) return false;
  std::string_view tail = s.substr(amp + 1);
  if (tail.starts_with('#')) {
    tail.remove_prefix(1);
    if (tail.starts_with('x') || tail.starts_with('X')) tail.remove_prefix(1);
  }
  return std::all_of(tail.begin(), tail.end(), IsAsciiAlnum);
}

}  // namespace platform::html_template::internal
