// The service's route table: which handler answers which request.
//
//   /go/static/...   files from the directory "static"
//   /go/pdf/...      files from the directory "webroot/pdf"
//   /go/quotes       the outstanding-quotes page, GET only
//   anything else    a bare "404 page not found"
//
// Paths are cleaned first (an unclean path is redirected to its clean form); a /go/quotes request with
// another method is answered like any unknown path, never with 405. The two directories are taken
// relative to the working directory.
#pragma once

#include "platform/http/measured.h"
#include "platform/http/router.h"

namespace lumo::server {

// HttpMetrics are the counts of each route of the table (the clean-up redirects, answered before any
// route, are not counted).
struct HttpMetrics {
  platform::http::RouteMetrics static_files{"static"};
  platform::http::RouteMetrics pdf{"pdf"};
  platform::http::RouteMetrics quotes{"quotes"};
  platform::http::RouteMetrics not_found{"not_found"};
};

// BuildRouter gives the handler for every request, with `quotes_view` behind GET /go/quotes, and which
// requests it answers without blocking: all but the page, which waits on the database. Every answer is
// counted in `metrics`, which must outlive the handler.
platform::http::Routes BuildRouter(platform::http::Handler quotes_view, HttpMetrics& metrics);

}  // namespace lumo::server
