// Lexical clean-up of "/"-separated paths: the one spelling of a path, worked out from its text alone,
// without asking the filesystem.
//
//   CleanPath("a//b/./c/..")                    -> "a/b"
//   CleanPath("/../x")                          -> "/x"
//   JoinPath("templates", "quotes/index.html")  -> "templates/quotes/index.html"
//   JoinPath("", "layouts")                     -> "layouts"   (not "/layouts")
#pragma once

#include <string>
#include <string_view>

namespace platform {

// CleanPath gives the shortest lexically equal form of `path`: no empty or "." elements, each ".."
// resolved against the element before it (a rooted path never climbs above "/"), and "." for nothing.
std::string CleanPath(std::string_view path);

// JoinPath puts `b` below `a` and cleans the result. An empty part adds nothing: joining onto the empty
// directory stays relative.
std::string JoinPath(std::string_view a, std::string_view b);

}  // namespace platform
