// Request: what a handler learns about one HTTP request.
//
// The server builds a Request once the request line and header fields have arrived; handlers only read it.
// The target is split into its decoded path (what routes and files are matched against), the escaped form
// of the path when the client spelt it differently from EscapePath(path), and the raw query. context()
// ends when the client goes away, so a handler waiting on the database can give up early.
//
//   auto req = Request::Make("GET", "/go/a%20b?x=1", headers, ctx);
//   req->path();       // "/go/a b"
//   req->raw_query();  // "x=1"
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/http/headers.h"

namespace platform::http {

// BasicCredentials are the user name and password of an "Authorization: Basic" field.
struct BasicCredentials {
  std::string user;
  std::string password;
};

class Request {
 public:
  // Make parses `target` (origin form "/p?q", absolute form "http://host/p?q" or "*"); a malformed
  // target or a bad percent escape is an error. `version` is 10 for HTTP/1.0 and 11 for HTTP/1.1.
  [[nodiscard]] static Result<Request> Make(std::string method, std::string target, Headers headers, Context context,
                                            int version = 11);

  const std::string& method() const { return method_; }
  // target is the request target exactly as it arrived.
  const std::string& target() const { return target_; }
  // path is the decoded path.
  const std::string& path() const { return path_; }
  // raw_path is the path as the client escaped it, or empty when that equals EscapePath(path()).
  const std::string& raw_path() const { return raw_path_; }
  // EscapedPath is raw_path() when there is one, else EscapePath(path()).
  std::string EscapedPath() const;
  // raw_query is the text after the first "?", without it.
  const std::string& raw_query() const { return raw_query_; }
  const Headers& headers() const { return headers_; }
  int version() const { return version_; }
  const Context& context() const { return context_; }
  // body is the request's body, for a handler that declared it reads one (see ReadsBody); empty otherwise.
  const std::string& body() const { return body_; }

  // BasicAuth gives the credentials of a well-formed "Authorization: Basic <base64 of user:password>".
  std::optional<BasicCredentials> BasicAuth() const;

  // UrlWithPath is the request's path and query with `path` in place of the path, escaped by default.
  // It never carries a scheme or host, even for a target in absolute form, so a redirect built from it
  // stays on this server whatever host the client named.
  std::string UrlWithPath(std::string_view path) const;

  // WithContext is this request with another context.
  Request WithContext(Context context) &&;
  // WithBody is this request carrying `body`.
  Request WithBody(std::string body) &&;

  // WithPath is a copy of this request with another decoded path and escaped form.
  Request WithPath(std::string path, std::string raw_path) const;

 private:
  Request() = default;

  std::string method_;
  std::string target_;
  std::string path_;
  std::string raw_path_;
  std::string raw_query_;
  Headers headers_;
  int version_ = 11;
  Context context_ = Context::Background();
  std::string body_;
};

}  // namespace platform::http
