// ResponseWriter and Handler: how a handler answers a request.
//
// A handler sets header fields, optionally calls WriteHeader with a status, then writes the body. The
// first WriteHeader fixes the status; a Write before any WriteHeader fixes 200. The header fields are
// taken as they stand when the status is fixed, so set them first. The server holds back the first few KiB
// of the body: an answer that fits goes out with Content-Length (and a Content-Type guessed from its first
// bytes when the handler set none), a longer or slower one goes out in chunks as it is written. Once bytes
// have gone out, a failing handler can only append its error text:
//
//   void Hello(ResponseWriter& w, const Request& req) {
//     w.headers().Set("Content-Type", "text/plain; charset=utf-8");
//     w.Write("hello " + req.path());
//   }
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/base/byte_sink.h"
#include "platform/http/file.h"
#include "platform/http/headers.h"
#include "platform/http/request.h"

namespace platform::http {

class ResponseWriter : public ByteSink {
 public:
  // headers are the fields of the answer, to be set before the status is fixed.
  virtual Headers& headers() = 0;
  // WriteHeader fixes the status; calls after the first are ignored.
  virtual void WriteHeader(int status) = 0;
  // Write appends body bytes. It fails once the client is gone, when the status or the method allows no
  // body, or when the bytes would exceed a Content-Length that the handler declared.
  Status Write(std::string_view bytes) override = 0;
  // WriteBody appends the rest of the body at once, handing over its storage; nothing may follow it. The
  // server's writer sends a body given whole before anything went out with its length and without
  // copying it; this default calls Write.
  virtual Status WriteBody(std::string body);
  // WriteFile appends `length` bytes of `file` from `offset`. The server's writer sends them straight from
  // the file without holding up the handler; this default reads them and calls Write.
  virtual Status WriteFile(std::shared_ptr<const File> file, std::uint64_t offset, std::uint64_t length);
};

using Handler = std::function<void(ResponseWriter&, const Request&)>;

// NeverBlocks tells whether a request is answered without blocking (no database, no lock, no wait on
// another thread; reading local files counts as not blocking), so the server may run it where it arrived.
using NeverBlocks = std::function<bool(const Request&)>;

// ReadsBody tells, from a request's method, target and header fields, whether its handler reads the body.
// The server keeps a body only for such requests; any other body is read and dropped as it arrives.
using ReadsBody = std::function<bool(const Request&)>;

// WriteError answers with `status` and the body `text` plus a line feed, as plain text that browsers must
// not reinterpret (X-Content-Type-Options: nosniff).
void WriteError(ResponseWriter& w, std::string_view text, int status);

// NotFound is the not-found answer: 404 and "404 page not found" with a line feed, by WriteError.
void NotFound(ResponseWriter& w, const Request& req);

}  // namespace platform::http
