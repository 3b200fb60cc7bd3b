// Host and port in the "host:port" form that client addresses are written in.
//
// An IPv6 literal carries square brackets in that form ("[::1]:25") so that its own colons are not
// mistaken for the separator; SplitHostPort removes them again.
//
//   platform::Result<platform::net::HostPort> hp = platform::net::SplitHostPort("[::1]:25");
//   // hp->host == "::1", hp->port == "25"
#pragma once

#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace platform::net {

struct HostPort {
  std::string host;
  std::string port;
};

// SplitHostPort splits "host:port" or "[host]:port" at the last colon; a host without brackets must
// then have no colon of its own.
[[nodiscard]] Result<HostPort> SplitHostPort(std::string_view address);

// IsIpLiteral reports whether `host` is a numeric IPv4 or IPv6 address (without brackets).
[[nodiscard]] bool IsIpLiteral(const std::string& host);

// IsLoopbackHost reports whether `host` names this machine: "localhost", an address of 127.0.0.0/8 (also
// in its IPv6-mapped form) or ::1.
// Traffic to such a host never crosses a network.
[[nodiscard]] bool IsLoopbackHost(const std::string& host);

}  // namespace platform::net
