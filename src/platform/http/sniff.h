// Content sniffing: a content type guessed from the first bytes of a body.
//
// Used when neither the handler nor a file name says what a body is. The rules follow the MIME Sniffing
// Standard for a resource of unknown type (scriptable types included): HTML and XML signatures after
// leading white space, byte-order marks, image, audio, video, font and archive signatures, then plain text
// unless a byte shows binary data.
//
//   DetectContentType("<!DOCTYPE html>...") -> "text/html; charset=utf-8"
//   DetectContentType("404 page not found") -> "text/plain; charset=utf-8"
#pragma once

#include <cstddef>
#include <string_view>

namespace platform::http {

// kSniffLength is how many leading bytes DetectContentType looks at; later bytes are ignored.
inline constexpr std::size_t kSniffLength = 512;

// DetectContentType always gives a type; "application/octet-stream" when nothing else fits.
std::string_view DetectContentType(std::string_view data);

}  // namespace platform::http
