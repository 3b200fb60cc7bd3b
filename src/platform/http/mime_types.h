// Content types by file-name extension, for the files the service serves.
//
//   TypeByExtension(".css") -> "text/css; charset=utf-8"
//   TypeByExtension(".xyz") -> ""   (unknown: the caller sniffs the content instead)
#pragma once

#include <string_view>

namespace platform::http {

// TypeByExtension matches the extension (with its dot) without regard to case; "" when unknown.
std::string_view TypeByExtension(std::string_view extension);

}  // namespace platform::http
