// File serving: a directory tree served over HTTP, and the prefix stripping placed in front of it.
//
// FileServer looks at the disk on every request, so changes show at once; it keeps the files it serves
// open between requests while they stay unchanged (see FileCache). It answers
// every method alike: files with a content type (by extension, else sniffed), Last-Modified, conditional
// requests (304, 412) and byte ranges (206, multipart/byteranges for several, 416 when none can be
// served); directories with their index.html or an HTML listing. Paths are cleaned before they touch the
// disk, so no request can name anything above the directory.
//
//   Handler files = StripPrefix("/go/static/", FileServer("static"));
#pragma once

#include <string>

#include "platform/http/response_writer.h"

namespace platform::http {

// FileServer serves the tree below `directory` (relative paths are taken from the working directory).
Handler FileServer(std::string directory);

// StripPrefix removes `prefix` from the decoded path and from the escaped form the client sent, then hands
// a copy of the request to `next`. When the client's escaped form spells the prefix differently (an escaped
// letter inside it), the answer is the not-found answer instead.
Handler StripPrefix(std::string prefix, Handler next);

}  // namespace platform::http
