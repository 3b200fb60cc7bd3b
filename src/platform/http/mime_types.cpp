/*
 * Maps a file-name extension to a content type by scanning a small constant table, ignoring case.
 * The views returned point at string literals, so they stay valid for the whole run.
 */
#include "platform/http/mime_types.h"

#include <utility>

#include "platform/http/headers.h"

namespace platform::http {
namespace {

// Each key includes its dot and is compared whole, so ".htm" and ".html" need separate rows and
// their order does not matter.
constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
    {".avif", "image/avif"},
    {".css", "text/css; charset=utf-8"},
    {".csv", "text/csv; charset=utf-8"},
    {".gif", "image/gif"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".ico", "image/vnd.microsoft.icon"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".txt", "text/plain; charset=utf-8"},
    {".wasm", "application/wasm"},
    {".webp", "image/webp"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".xml", "text/xml; charset=utf-8"},
    {".zip", "application/zip"},
};

}  // namespace

std::string_view TypeByExtension(std::string_view extension) {
  for (const auto& [ext, type] : kTypes) {
    if (EqualFold(ext, extension)) return type;
  }
  return "";
}

}  // namespace platform::http
