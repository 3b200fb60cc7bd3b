// HTTP dates: Last-Modified on the way out, If-Modified-Since and friends on the way in.
//
//   FormatHttpDate(784111777)                         -> "Sun, 06 Nov 1994 08:49:37 GMT"
//   ParseHttpDate("Sunday, 06-Nov-94 08:49:37 GMT")   -> 784111777
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::http {

// FormatHttpDate writes seconds since the Unix epoch in the preferred form (IMF-fixdate, GMT).
std::string FormatHttpDate(std::int64_t unix_seconds);

// ParseHttpDate reads the preferred form and the two obsolete ones (RFC 850 and asctime).
std::optional<std::int64_t> ParseHttpDate(std::string_view text);

}  // namespace platform::http
