// BuildRequest: the Request a handler sees, made from what the HTTP parser read.
//
// Every check that a parsed message must pass before a handler may see it lives here, so the server and
// the fuzz target that stands in for it apply the same ones: a version of HTTP/1.x, exactly one Host field
// in HTTP/1.1 (none needed in HTTP/1.0), and a well-formed target with valid percent escapes.
#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "platform/base/context.h"
#include "platform/http/request.h"

namespace platform::http {

// BuildRequest gives the request, or an error whose text is the body of the 400 answer to send instead.
[[nodiscard]] Result<Request> BuildRequest(const boost::beast::http::request<boost::beast::http::string_body>& msg,
                                           Context context);

}  // namespace platform::http
