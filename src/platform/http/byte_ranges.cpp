/*
 * Splits a Range field at commas and turns each member into a start and length within the body. A
 * member that does not parse makes the whole field ignored, while one that parses but selects no
 * bytes is only noted. The request is unsatisfiable when some member parsed and none selected a
 * byte.
 */
#include "platform/http/byte_ranges.h"

#include <charconv>
#include <optional>

namespace platform::http {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// from_chars takes no sign or leading space here and reports overflow; the end check rejects
// trailing characters, as in "12x".
std::optional<std::uint64_t> Number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// One range of the list: nullopt when it does not parse, a zero-length range when it cannot be satisfied.
std::optional<ByteRange> ParseRangeItem(std::string_view item, std::uint64_t size) {
  const std::size_t dash = item.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view first = item.substr(0, dash);
  const std::string_view last = item.substr(dash + 1);
  if (first.empty()) {
    const std::optional<std::uint64_t> suffix = Number(last);
    if (!suffix) return std::nullopt;
    // With a size of 1000, "-50" gives start 950 and length 50, "-5000" the whole body, and "-0" a
    // zero length.
    const std::uint64_t length = std::min(*suffix, size);
    return ByteRange{size - length, length};
  }
  const std::optional<std::uint64_t> start = Number(first);
  if (!start) return std::nullopt;
  std::uint64_t end = size == 0 ? 0 : size - 1;
  if (!last.empty()) {
    const std::optional<std::uint64_t> given = Number(last);
    // The end is compared as sent, before clamping, so "2000-3000" on 1000 bytes counts as
    // unsatisfiable and not as malformed.
    if (!given || *given < *start) return std::nullopt;
    end = std::min(end, *given);
  }
  if (*start >= size) return ByteRange{0, 0};
  return ByteRange{*start, end - *start + 1};
}

}  // namespace

RangeRequest ParseByteRanges(std::string_view field, std::uint64_t size) {
  constexpr std::string_view kUnit = "bytes=";
  if (!field.starts_with(kUnit)) return {};
  field.remove_prefix(kUnit.size());
  RangeRequest result;
  std::uint64_t total = 0;
  bool any_spec = false;
  std::size_t start = 0;
  // At the last member end is field.size(), so start moves one past it and the loop ends.
  while (start <= field.size()) {
    std::size_t end = field.find(',', start);
    if (end == std::string_view::npos) end = field.size();
    const std::string_view item = Trim(field.substr(start, end - start));
    start = end + 1;
    if (item.empty()) continue;  // empty list members are allowed
    const std::optional<ByteRange> range = ParseRangeItem(item, size);
    if (!range) return {};
    any_spec = true;
    if (range->length == 0) continue;
    total += range->length;
    result.ranges.push_back(*range);
  }
  if (!any_spec) return {};
  if (result.ranges.empty()) return {RangeRequest::kUnsatisfiable, {}};
  // On a body of 100 bytes, "0-99,0-0" adds up to 101 and is ignored.
  if (total > size) return {};
  result.outcome = RangeRequest::kRanges;
  return result;
}

}  // namespace platform::http
