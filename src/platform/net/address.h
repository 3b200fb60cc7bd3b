// Client addresses: telling a numeric IP address from a host name.
//
// A name is looked up and its certificate checked against the name; a numeric address is used as it is.
// "host:port" itself is split by platform::SplitHostPort (platform/base/host_port.h).
//
//   platform::net::IsIpLiteral("::1")        // true
//   platform::net::IsIpLiteral("localhost")  // false
#pragma once

#include <string>

namespace platform::net {

// IsIpLiteral reports whether `host` is a numeric IPv4 or IPv6 address (without brackets).
[[nodiscard]] bool IsIpLiteral(const std::string& host);

// IsLoopbackHost reports whether `host` names this machine: "localhost", an address of 127.0.0.0/8 (also
// in its IPv6-mapped form) or ::1.
// Traffic to such a host never crosses a network.
[[nodiscard]] bool IsLoopbackHost(const std::string& host);

}  // namespace platform::net
