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
  (void)w.Write("404 page not found");
}

platform::http::Handler FileTree(std::string prefix, std::string directory) {
  return platform::http::StripPrefix(std::move(prefix), platform::http::FileServer(std::move(directory)));
}

}  // namespace

platform::http::Handler BuildRouter(platform::http::Handler quotes_view) {
  platform::http::Router root;
  platform::http::Router& go = root.Subrouter("/go");
  go.Prefix("/static/", FileTree("/go/static/", "static"));
  go.Prefix("/pdf/", FileTree("/go/pdf/", "webroot/pdf"));
  go.Exact("/quotes", std::move(quotes_view), {"GET"});
  root.Prefix("/", CatchAll);
  return std::move(root).ToHandler();
}

}  // namespace lumo::server
