// StatusText: the reason phrase that follows a status code on an answer's first line.
#pragma once

#include <string_view>

namespace platform::http {

// ReasonPhrase is the standard phrase for `status` ("Not Found" for 404), or the empty text for a code
// without one; clients ignore the phrase, so an empty one is still a valid status line.
std::string_view ReasonPhrase(int status);

}  // namespace platform::http
