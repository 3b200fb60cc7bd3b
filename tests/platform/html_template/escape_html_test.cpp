// EscapeHtml and its scan for bytes to replace, against a byte-by-byte reference: the scan reads a text in
// blocks that overlap at its end, so every byte to replace is put at every position of short texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/html_template/escape.h"

namespace platform::html_template::internal {
namespace {

constexpr std::string_view kReplaced("&<>\"'\0", 6);

std::string ReferenceEscapeHtml(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '\0':
        out += "\xEF\xBF\xBD";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string Shown(std::string_view s) {
  std::string shown;
  for (char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F) {
      shown += c;
    } else {
      shown += "\\x";
      shown += "0123456789abcdef"[b >> 4];
      shown += "0123456789abcdef"[b & 15];
    }
  }
  return shown;
}

// ScansAgree checks both scans and EscapeHtml on `text`, copied into a heap block of exactly its size so
// that AddressSanitizer reports any read past its end.
::testing::AssertionResult ScansAgree(std::string_view text) {
  const auto block = std::make_unique_for_overwrite<char[]>(text.size());
  std::copy(text.begin(), text.end(), block.get());
  const std::string_view s(block.get(), text.size());
  const std::size_t want = std::min(s.find_first_of(kReplaced), s.size());
  const std::size_t fast = FindHtmlSpecial(s);
  const std::size_t portable = FindHtmlSpecialPortable(s);
  std::string out = "<p>";  // EscapeHtml appends to what is there
  EscapeHtml(s, out);
  if (fast == want && portable == want && out == "<p>" + ReferenceEscapeHtml(s)) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "text \"" << Shown(s) << "\" (" << s.size() << " bytes): first to replace at "
                                       << want << ", FindHtmlSpecial " << fast << ", FindHtmlSpecialPortable "
                                       << portable << ", escaped \"" << Shown(out) << "\"";
}

// Kept bytes, among them those one bit away from a byte to replace and high bytes that equal one in their
// low 7 bits.
std::string KeptText(std::size_t n) {
  constexpr std::string_view kKept = "aZ09 -.:@#%=?`~\x01\x1f\x7f\x80\xa2\xa6\xa7\xbc\xbe\xff";
  std::string text(n, ' ');
  for (std::size_t i = 0; i < n; ++i) text[i] = kKept[(i * 7 + n) % kKept.size()];
  return text;
}

// Lengths 0 to 40 cover the byte-by-byte path, the 8-byte halves of a short text and one, two and three
// 16-byte blocks with every overlap of the last one.
TEST(EscapeHtml, EveryByteToReplaceAtEveryPosition) {
  for (std::size_t n = 0; n <= 40; ++n) {
    const std::string kept = KeptText(n);
    ASSERT_TRUE(ScansAgree(kept));
    for (std::size_t i = 0; i < n; ++i) {
      for (char first : kReplaced) {
        std::string text = kept;
        text[i] = first;
        ASSERT_TRUE(ScansAgree(text));
        // A second one after it must not be found first.
        for (std::size_t j = i + 1; j < n; ++j) {
          text[j] = kReplaced[(i + j) % kReplaced.size()];
          ASSERT_TRUE(ScansAgree(text));
          text[j] = kept[j];
        }
      }
    }
  }
}

TEST(EscapeHtml, EveryByteValueOnEachPath) {
  for (int b = 0; b < 256; ++b) {
    for (std::size_t n : {1, 7, 8, 15, 16, 17, 33}) {
      ASSERT_TRUE(ScansAgree(std::string(n, static_cast<char>(b))));
    }
  }
}

}  // namespace
}  // namespace platform::html_template::internal
