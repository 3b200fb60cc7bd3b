// Path clean-up: the one canonical spelling of a request path.
//
// Routing and file lookup only ever see clean paths, so "/go//quotes", "/go/./quotes" and
// "/go/static/../quotes" can neither slip past a prefix test nor climb out of a file tree.
//
//   CleanPath("go//a/./b/../c/") -> "/go/a/c/"
//   CleanPath("/../x")           -> "/x"
#pragma once

#include <string>
#include <string_view>

namespace platform::http {

// CleanPath roots the path, collapses repeated slashes, drops "." segments and lets each ".." remove the
// segment before it (never above the root). A trailing "/" is kept unless the result is "/" alone; the
// empty path becomes "/".
std::string CleanPath(std::string_view path);

// IsCleanPath tells whether CleanPath would leave `path` as it is, without building the clean path.
bool IsCleanPath(std::string_view path);

}  // namespace platform::http
