/*
 * Default body writers that funnel everything into the virtual Write, and plain-text error answers
 * built on the same interface.
 */
#include "platform/http/response_writer.h"

#include <algorithm>

namespace platform::http {

Status ResponseWriter::WriteFile(std::shared_ptr<const File> file, std::uint64_t offset, std::uint64_t length) {
  constexpr std::uint64_t kPiece = 64 * 1024;
  // Advances by what ReadAt returned, not by what was asked, so a short read continues at the
  // right offset; 150000 bytes in full reads go as 65536, 65536 and 18928.
  while (length > 0) {
    Result<std::string> piece = file->ReadAt(offset, static_cast<std::size_t>(std::min(length, kPiece)));
    if (!piece) return Fail(std::move(piece.error()));
    // An empty piece would leave length unchanged and the loop without an end.
    if (piece->empty()) return Fail("file shorter than expected");
    if (Status st = Write(*piece); !st) return st;
    offset += piece->size();
    length -= piece->size();
  }
  return {};
}

Status ResponseWriter::WriteBody(std::string body) { return Write(body); }

void WriteError(ResponseWriter& w, std::string_view text, int status) {
  // A length declared for the intended body would not fit this text; the fields must be settled
  // before WriteHeader.
  w.headers().Del("Content-Length");
  w.headers().Set("Content-Type", "text/plain; charset=utf-8");
  w.headers().Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(status);
  (void)w.Write(std::string(text) + "\n");  // an error page to a client gone away: nobody to tell
}

void NotFound(ResponseWriter& w, const Request&) { WriteError(w, "404 page not found", 404); }

}  // namespace platform::http
