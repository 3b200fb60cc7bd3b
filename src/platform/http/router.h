// Router: ordered routes with path-prefix, exact-path and method conditions, and sub-routers.
//
// Before matching, the request path is cleaned (see CleanPath); an unclean path is answered with a 301 to
// the clean one, query kept, whatever the method. Routes are tried in the order they were added and the
// first whose every condition holds takes the request. A route whose path holds but whose method does not is
// simply skipped, so a later route can still take the request; there is no 405. Path conditions look only at
// the decoded path: a prefix is a plain text prefix ("/go" matches "/gopher"), an exact path must be equal.
// A sub-router route holds when its prefix holds and one of its own routes holds; its routes are written
// relative to its prefix.
//
//   Router root;
//   Router& go = root.Subrouter("/go");
//   go.Prefix("/static/", files);           // matches "/go/static/..."
//   go.Exact("/quotes", quotes, {"GET"});   // matches "/go/quotes", GET only
//   root.Prefix("/", catch_all, {}, Blocking::kNever);
//   Routes routes = std::move(root).Freeze();   // routes.handler, routes.never_blocks for the Server
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/request.h"
#include "platform/http/response_writer.h"

namespace platform::http {

// Blocking says whether a route's handler may block (on a database, a lock, another thread). A handler
// that never blocks is run by the server on the thread that read the request.
enum class Blocking { kMay, kNever };

// Body says whether a route's handler reads the request's body. The server keeps a body only for a route
// that reads it; for the others it drops the body as it arrives (see ServerOptions).
enum class Body { kIgnored, kRead };

// Routes is a frozen router as the server takes it: the handler for every request, the test that tells
// which requests it answers without blocking and the test that tells which bodies it reads. The clean-up
// redirect and the not-found answer never block and read no body.
struct Routes {
  Handler handler;
  NeverBlocks never_blocks;
  ReadsBody reads_body;
};

class Router {
 public:
  Router();
  Router(Router&&) noexcept;
  Router& operator=(Router&&) noexcept;
  ~Router();

  // Prefix adds a route for every path that begins with `prefix`.
  Router& Prefix(std::string_view prefix, Handler handler, std::vector<std::string> methods = {},
                 Blocking blocking = Blocking::kMay, Body body = Body::kIgnored);
  // Exact adds a route for the one path `path`.
  Router& Exact(std::string_view path, Handler handler, std::vector<std::string> methods = {},
                Blocking blocking = Blocking::kMay, Body body = Body::kIgnored);
  // Subrouter adds a route for paths beginning with `prefix` and gives the router that decides it.
  Router& Subrouter(std::string_view prefix);

  // Freeze turns the router into a handler that cleans the path, then serves the matching route, or the
  // not-found answer when none matches; and into the tests of which requests that handler never blocks on
  // and which bodies it reads.
  Routes Freeze() &&;
  // ToHandler is Freeze's handler alone.
  Handler ToHandler() &&;

 private:
  struct Route;
  // Match gives the first route that takes `req`, or nullptr; no clean-up is done.
  const Route* Match(const Request& req) const;
  explicit Router(std::string base);
  std::string base_;  // the prefixes of the enclosing routers
  std::vector<Route> routes_;
};

}  // namespace platform::http
