// ResponseFramer: turns a handler's calls on a ResponseWriter into the bytes of one HTTP/1.1 answer.
//
// The framer decides everything about the answer's form and nothing about its transport. It holds back
// the first few KiB of a body whose length the handler did not declare: an answer that ends within them
// goes out with Content-Length (and a Content-Type guessed from its first bytes when the handler set
// none); a longer one goes out chunked to HTTP/1.1 clients, and delimited by the end of the connection to
// HTTP/1.0 ones. A declared Content-Length is trusted and enforced: more bytes are refused, fewer end the
// connection, since the client would have no way to find the next answer. HEAD answers, 204 and 304 carry
// no body. The head is written once, straight into the output buffer, when the status is fixed. A body
// handed over whole (WriteBody) before the head goes out is sent with its length from its own storage,
// after the head in one gathered write: a rendered page is never copied on its way to the socket.
//
// Output goes to a FrameSink in order: framed bytes, and stretches of files that the sink sends as they
// are on disk. The framer is driven by one thread at a time.
//
//   ResponseFramer framer(sink, {.head = false, .version = 11, .keep_alive = true}, date);
//   handler(framer, request);
//   framer.Finish();
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/response_writer.h"

namespace platform::http {

class FrameSink {
 public:
  virtual ~FrameSink() = default;
  // SendBytes takes framed bytes; it may take over the storage of `bytes`, which it leaves empty.
  virtual Status SendBytes(std::string& bytes) = 0;
  // SendBody takes framed bytes as SendBytes does and `body` to go unchanged right after them; a sink
  // sends the two without joining them.
  virtual Status SendBody(std::string& bytes, std::string body) = 0;
  // SendFile sends `length` bytes of `file` from `offset` unchanged.
  virtual Status SendFile(std::shared_ptr<const File> file, std::uint64_t offset, std::uint64_t length) = 0;
  // End takes the last bytes of the answer and says whether the connection may carry another request.
  virtual void End(std::string& bytes, bool keep_alive) = 0;
  // Closing tells that the connection ends after this answer whatever the client asked (the server is
  // shutting down), so the head can say so.
  virtual bool Closing() const { return false; }
};

// ExchangeFacts are what the framer needs to know of the request it answers.
struct ExchangeFacts {
  bool head = false;       // a HEAD request: the head of the answer only
  int version = 11;        // 10 for HTTP/1.0, 11 for HTTP/1.1
  bool keep_alive = true;  // the client asked to keep the connection open
};

class ResponseFramer final : public ResponseWriter {
 public:
  // Body bytes held back before the head goes out, so a short answer can carry its length.
  static constexpr std::size_t kHoldBack = 4096;
  // Output collected before it goes to the sink, so small writes make few system calls; file stretches
  // up to this size are copied into the output rather than sent on their own.
  static constexpr std::size_t kFlushAt = 16 * 1024;

  // `date` is the Date field's value; `buffer` is storage to write into and `fields` storage for the
  // header fields, both reused across answers.
  ResponseFramer(FrameSink& sink, ExchangeFacts facts, std::string_view date, std::string buffer = {},
                 Headers fields = {});

  Headers& headers() override { return headers_; }
  // TakeHeaders hands the header fields' storage on to the next answer, once the status is fixed.
  Headers TakeHeaders() && { return std::move(headers_); }
  void WriteHeader(int status) override;
  Status Write(std::string_view bytes) override;
  Status WriteBody(std::string body) override;
  Status WriteFile(std::shared_ptr<const File> file, std::uint64_t offset, std::uint64_t length) override;

  // Finish completes the answer after the handler has returned.
  void Finish();
  // Abandon ends the exchange without completing the answer, after the handler failed; the connection
  // is closed.
  void Abandon();

 private:
  Status Account(std::uint64_t length);
  void AppendHead(bool finished, std::string_view first_bytes);
  Status Commit(bool finished);
  Status Emit(std::string_view bytes);
  Status EmitOwned(std::string body);
  Status CopyFile(const File& file, std::uint64_t offset, std::uint64_t length);
  Status Flush();
  Status Failed(Error err);
  void AppendChunkSize(std::uint64_t n);

  FrameSink& sink_;
  const ExchangeFacts facts_;
  std::array<char, 32> date_{};  // a Date value is 29 characters
  std::size_t date_size_;
  bool keep_alive_;
  Headers headers_;  // what the handler sets, until the status is fixed
  int status_ = 0;
  bool body_allowed_ = true;
  bool has_type_ = false;  // the handler set a Content-Type
  bool has_date_ = false;  // the handler set a Date
  bool committed_ = false;
  bool chunked_ = false;
  bool body_complete_ = false;  // WriteBody gave the rest of the body
  std::optional<std::uint64_t> declared_;
  std::uint64_t written_ = 0;
  std::string held_;  // body held back until the head is complete
  std::string out_;   // bytes not yet handed to the sink; the head is built here
  std::optional<Error> failure_;
};

}  // namespace platform::http
