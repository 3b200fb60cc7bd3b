/*
 * Brings request paths to one spelling, copying those that pass IsCleanPath and handing the rest,
 * rooted, to the base library's CleanPath.
 */
#include "platform/http/path.h"

#include "platform/base/path.h"

namespace platform::http {

std::string CleanPath(std::string_view path) {
  // Most paths are clean already; they need no splitting into segments.
  if (IsCleanPath(path)) return std::string(path);
  std::string rooted;
  rooted.reserve(path.size() + 1);
  rooted.append("/").append(path);
  std::string clean = platform::CleanPath(rooted);
  // The root is left out, since a second slash would make it "//".
  if (path.ends_with('/') && clean != "/") clean.push_back('/');
  return clean;
}

bool IsCleanPath(std::string_view path) {
  if (!path.starts_with('/')) return false;
  std::size_t start = 1;
  // A single trailing slash ends the loop before an empty segment is seen, so "/a/" passes while
  // "/a//" fails.
  while (start < path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(start, end - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace platform::http
