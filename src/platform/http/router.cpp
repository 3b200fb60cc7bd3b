/*
 * Keeps routes in the order they were added and finds the first that holds, descending into
 * sub-routers on the way. Freeze moves the whole tree into one shared constant router captured by
 * three closures, so the handler and both tests decide through the same clean-path check and the
 * same Match.
 */
#include "platform/http/router.h"

#include <algorithm>

#include "platform/http/path.h"

namespace platform::http {

struct Router::Route {
  enum class Kind { kPrefix, kExact };
  Kind kind;
  std::string path;                  // full path, the bases of enclosing routers included
  std::vector<std::string> methods;  // empty: any method
  Blocking blocking;
  Body body;
  Handler handler;
  std::unique_ptr<Router> sub;  // set for a sub-router route, which has no handler of its own

  bool Holds(const Request& req) const {
    const bool path_holds = kind == Kind::kPrefix ? req.path().starts_with(path) : req.path() == path;
    return path_holds && (methods.empty() || std::ranges::find(methods, req.method()) != methods.end());
  }
};

Router::Router() = default;
Router::Router(std::string base) : base_(std::move(base)) {}
Router::Router(Router&&) noexcept = default;
Router& Router::operator=(Router&&) noexcept = default;
Router::~Router() = default;

Router& Router::Prefix(std::string_view prefix, Handler handler, std::vector<std::string> methods, Blocking blocking,
                       Body body) {
  routes_.push_back(
      {Route::Kind::kPrefix, base_ + std::string(prefix), std::move(methods), blocking, body, std::move(handler), {}});
  return *this;
}

Router& Router::Exact(std::string_view path, Handler handler, std::vector<std::string> methods, Blocking blocking,
                      Body body) {
  routes_.push_back(
      {Route::Kind::kExact, base_ + std::string(path), std::move(methods), blocking, body, std::move(handler), {}});
  return *this;
}

Router& Router::Subrouter(std::string_view prefix) {
  // Joining the base here keeps full paths in the routes: "/static/" under "/go" is stored as
  // "/go/static/", so Match can pass the request down unchanged.
  std::string path = base_ + std::string(prefix);
  auto sub = std::unique_ptr<Router>(new Router(path));
  // Taken before sub is moved away; the router stays at its heap address, so the reference
  // survives growth of routes_.
  Router& ref = *sub;
  // The blocking and body values are placeholders, since Match returns a route inside the
  // sub-router, never this one.
  routes_.push_back({Route::Kind::kPrefix, std::move(path), {}, Blocking::kMay, Body::kIgnored, {}, std::move(sub)});
  return ref;
}

const Router::Route* Router::Match(const Request& req) const {
  for (const Route& route : routes_) {
    if (!route.Holds(req)) continue;
    if (!route.sub) return &route;
    // When nothing inside matches, the search goes on with the routes after the sub-router.
    if (const Route* inner = route.sub->Match(req)) return inner;
  }
  return nullptr;
}

Routes Router::Freeze() && {
  // A std::function must be copyable and Router can only be moved, hence the shared pointer.
  auto router = std::make_shared<const Router>(std::move(*this));
  Handler handler = [router](ResponseWriter& w, const Request& req) {
    if (!IsCleanPath(req.path())) {
      w.headers().Set("Location", req.UrlWithPath(CleanPath(req.path())));
      w.WriteHeader(301);
      return;
    }
    if (const Route* route = router->Match(req)) {
      route->handler(w, req);
      return;
    }
    NotFound(w, req);
  };
  NeverBlocks never_blocks = [router](const Request& req) {
    // Mirrors the handler's order: an unclean path gets the redirect, even where the matching
    // route's handler may block.
    if (!IsCleanPath(req.path())) return true;
    const Route* route = router->Match(req);
    return route == nullptr || route->blocking == Blocking::kNever;
  };
  ReadsBody reads_body = [router](const Request& req) {
    if (!IsCleanPath(req.path())) return false;
    const Route* route = router->Match(req);
    return route != nullptr && route->body == Body::kRead;
  };
  return {std::move(handler), std::move(never_blocks), std::move(reads_body)};
}

Handler Router::ToHandler() && { return std::move(*this).Freeze().handler; }

}  // namespace platform::http
