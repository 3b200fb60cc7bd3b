#include "lumo/server/routes.h"

#include "platform/http/file_server.h"
#include "platform/http/router.h"

namespace lumo::server {
namespace {

using platform::http::Request;
using platform::http::ResponseWriter;

// CatchAll answers every path the service does not know. Its body has no line feed and it sets no header:
// the server derives the plain-text type from the body.
void CatchAll(ResponseWriter& w, const Request&) {
  w.WriteHeader(404);
  (void)w.Write("404 page not found");  // a client gone away is no error of ours
}

platform::http::Handler FileTree(std::string prefix, std::string directory) {
  return platform::http::StripPrefix(std::move(prefix), platform::http::FileServer(std::move(directory)));
}

}  // namespace

platform::http::Routes BuildRouter(platform::http::Handler quotes_view, HttpMetrics& metrics) {
  using platform::http::Blocking;
  using platform::http::Measured;
  platform::http::Router root;
  platform::http::Router& go = root.Subrouter("/go");
  // Serving a file is a stat, an open and sendfile: nothing that waits on another party.
  go.Prefix("/static/", Measured(metrics.static_files, FileTree("/go/static/", "static")), {}, Blocking::kNever);
  go.Prefix("/pdf/", Measured(metrics.pdf, FileTree("/go/pdf/", "webroot/pdf")), {}, Blocking::kNever);
  go.Exact("/quotes", Measured(metrics.quotes, std::move(quotes_view)), {"GET"});
  root.Prefix("/", Measured(metrics.not_found, CatchAll), {}, Blocking::kNever);
  return std::move(root).Freeze();
}

}  // namespace lumo::server
