// Escaping for URLs and HTML: the encodings that request paths arrive in and that answers go out in.
//
// A request path arrives percent-encoded; the server keeps both the decoded form (what routes and files are
// matched against) and the form the client sent, when that differs from EscapePath of the decoded form.
//
//   PercentDecode("/a%20b")   -> "/a b"
//   EscapePath("/a b")        -> "/a%20b"
//   EscapeSegment("a/b c")    -> "a%2Fb%20c"
//   EscapeHtml("<a & \"b\">") -> "&lt;a &amp; &#34;b&#34;&gt;"
#pragma once

#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace platform::http {

// PercentDecode turns every %XX into its byte; a "%" not followed by two hex digits is an error.
[[nodiscard]] Result<std::string> PercentDecode(std::string_view escaped);

// EscapePath gives the default escaped form of a decoded path: unreserved characters, "/" and
// "$&+,:;=@" stay, everything else becomes %XX with upper-case hex digits.
std::string EscapePath(std::string_view path);
// IsEscapedPath tells whether `escaped` equals EscapePath(path), without building the escaped form: a
// request's path is compared so on every request.
bool IsEscapedPath(std::string_view escaped, std::string_view path);

// EscapeSegment is EscapePath that also escapes "/", for one path segment such as a file name.
std::string EscapeSegment(std::string_view segment);

// EscapeHtml replaces the five characters that matter in HTML text and quoted attributes.
std::string EscapeHtml(std::string_view text);

}  // namespace platform::http
