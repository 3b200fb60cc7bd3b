// Host and port in the "host:port" form that network addresses are written in.
//
// An IPv6 literal carries square brackets in that form ("[::1]:25") so that its own colons are not
// mistaken for the separator; SplitHostPort removes them again.
//
//   platform::Result<platform::HostPort> hp = platform::SplitHostPort("[::1]:25");
//   // hp->host == "::1", hp->port == "25"
//   platform::Result<std::uint16_t> port = platform::ParsePort(hp->port);  // 25
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace platform {

struct HostPort {
  std::string host;
  std::string port;
};

// SplitHostPort splits "host:port" or "[host]:port" at the last colon; a host without brackets must
// then have no colon of its own. Either part may be empty.
Result<HostPort> SplitHostPort(std::string_view address);

// JoinHostPort writes `host` and `port` in that form, with brackets around a host that has a colon of its
// own (an IPv6 literal): JoinHostPort("::1", "25") is "[::1]:25".
std::string JoinHostPort(std::string_view host, std::string_view port);

// ParsePort reads a port number: decimal digits only, 0 to 65535. The error is `invalid port "<text>"`.
Result<std::uint16_t> ParsePort(std::string_view text);

}  // namespace platform
