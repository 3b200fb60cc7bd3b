/*
 * Splits and joins network addresses as text and parses port numbers; the port stays unchecked
 * text until ParsePort reads it.
 */
#include "platform/base/host_port.h"

#include <fmt/format.h>

#include <charconv>

namespace platform {

Result<HostPort> SplitHostPort(std::string_view address) {
  auto fail = [&](std::string_view why) { return Fail(fmt::format("address {}: {}", address, why)); };
  // The last colon separates the port, so "[::1]:25" gives "[::1]" and "25". A bare "::1" gives
  // the host ":", which the colon check below refuses.
  const std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return fail("missing port in address");
  std::string_view host = address.substr(0, colon);
  const std::string_view port = address.substr(colon + 1);
  if (host.starts_with('[')) {
    if (!host.ends_with(']')) return fail("missing ']' in address");
    host = host.substr(1, host.size() - 2);
  } else if (host.find_first_of("[]") != std::string_view::npos) {
    return fail("unexpected bracket in address");
  } else if (host.find(':') != std::string_view::npos) {
    return fail("too many colons in address");
  }
  return HostPort{std::string(host), std::string(port)};
}

std::string JoinHostPort(std::string_view host, std::string_view port) {
  if (host.find(':') != std::string_view::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

Result<std::uint16_t> ParsePort(std::string_view text) {
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that is no digit, so comparing the end refuses "25x";
  // the last test refuses 70000, which fits an unsigned but no port.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value > 65535) {
    return Fail(fmt::format("invalid port {:?}", text));
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace platform
