// Byte ranges: reading a Range field ("bytes=0-99,200-,-50") against a body of known size.
//
// Ranges are clamped to the body. A field in another unit, or one that does not parse, is ignored (the
// whole body is served), as HTTP allows; so is a set of ranges that together ask for more bytes than the
// body holds, which is how overlapping or many tiny ranges would multiply the work of one request.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace platform::http {

struct ByteRange {
  std::uint64_t start;
  std::uint64_t length;
};

struct RangeRequest {
  enum Outcome { kWhole, kRanges, kUnsatisfiable };
  Outcome outcome = kWhole;
  std::vector<ByteRange> ranges;  // set for kRanges, in the order asked for
};

RangeRequest ParseByteRanges(std::string_view field, std::uint64_t size);

}  // namespace platform::http
