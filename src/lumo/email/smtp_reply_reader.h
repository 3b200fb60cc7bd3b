// SmtpReplyReader: an SMTP server's replies, read from the bytes it sends.
//
// A reply is one or more lines that share a code: "250-first", "250-second", "250 last" make one reply of
// code 250 whose text is "first\nsecond\nlast". Lines end in CR LF or a bare LF. The reader takes a line up
// to 64 KiB and a whole reply too, so that a server that never ends its line or its reply cannot fill the
// memory; anything else that is not a well-formed reply is an error quoting the offending line. The
// bytes come from a ReadSome function (the connection in a session), so the reader works the same on
// any source of bytes.
//
//   SmtpReplyReader replies([&](char* buf, std::size_t size) { return conn.Read(buf, size); });
//   platform::Result<SmtpReply> greeting = replies.Next(secrets);
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <utility>

#include "platform/base/error.h"

namespace lumo::email {

struct SmtpReply {
  int code = 0;
  std::string text;  // the lines' texts, joined by line feeds
};

// Redacted is `text` with every occurrence of each of `secrets` replaced by "[redacted]".
[[nodiscard]] std::string Redacted(std::string text, std::span<const std::string> secrets);

class SmtpReplyReader {
 public:
  // The longest reply line and the longest whole reply taken in. SMTP's own limit for a reply line is
  // 512 bytes; these leave room for lenient servers.
  static constexpr std::size_t kMaxLine = 64 * 1024;
  static constexpr std::size_t kMaxReply = 64 * 1024;

  // ReadSome waits for at least one byte, places up to `size` bytes in `buf` and gives how many; 0 means
  // the server closed the connection.
  using ReadSome = std::function<platform::Result<std::size_t>(char* buf, std::size_t size)>;

  explicit SmtpReplyReader(ReadSome read) : read_(std::move(read)) {}

  // Next reads the next whole reply. An error quotes the offending line with each of `secrets` redacted.
  [[nodiscard]] platform::Result<SmtpReply> Next(std::span<const std::string> secrets);

  // Discard drops the bytes received but not yet read, which cannot be trusted once the connection
  // changes hands (to TLS after STARTTLS).
  void Discard() {
    input_.clear();
    start_ = 0;
  }

 private:
  platform::Result<std::string> NextLine();

  ReadSome read_;
  std::string input_;  // received bytes; those from start_ on are not yet taken as lines
  std::size_t start_ = 0;
};

}  // namespace lumo::email
