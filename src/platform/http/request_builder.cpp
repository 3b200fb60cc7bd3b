/*
 * Copies a parsed message's fields into Headers, counting Host regardless of case, and leaves the
 * target to Request::Make; each failure comes back as a text beginning with 400.
 */
#include "platform/http/request_builder.h"

namespace platform::http {

Result<Request> BuildRequest(const boost::beast::http::request<boost::beast::http::string_body>& msg, Context context) {
  if (msg.version() < 10 || msg.version() > 19) return Fail("400 Bad Request");
  Headers headers;
  std::size_t hosts = 0;
  for (const auto& field : msg) {
    const std::string_view name = field.name_string();
    if (EqualFold(name, "Host")) ++hosts;
    headers.Add(name, field.value());
  }
  if (hosts > 1 || (hosts == 0 && msg.version() >= 11)) return Fail("400 Bad Request: missing or repeated Host");
  // Versions 11 to 19 all become 11, so a message marked 15 is handled as HTTP/1.1.
  Result<Request> req = Request::Make(std::string(msg.method_string()), std::string(msg.target()), std::move(headers),
                                      std::move(context), msg.version() >= 11 ? 11 : 10);
  if (!req) return Fail("400 Bad Request");
  return req;
}

}  // namespace platform::http
