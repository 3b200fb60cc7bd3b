// smtp_reply: the mail client's reply reader fed arbitrary server bytes, in process. It reads replies
// until the stream fails it (the end of the bytes reads as the server closing the connection), and checks
// that every reply has a code the client can act on, that no reply passes the 64 KiB cap, and that no
// error quotes a login secret the server sent back. Crashes, sanitizer reports and hangs are findings too.
//
// Input: byte 0 is how many bytes each read hands over (0: as many as the reader asks for), so lines
// arrive whole or split anywhere; byte 1 is how many times the rest is sent over in a row (1 to 32), so an
// input within libFuzzer's length limit can still pass the reader's caps.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lumo/email/smtp_reply_reader.h"

namespace {

const std::array<std::string, 2> kSecrets = {"secret", "c2VjcmV0"};  // a password and its Base64 form

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t piece = data[0];
  const std::size_t repeats = 1 + data[1] % 32;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 2, size - 2);

  std::size_t sent = 0;  // of the whole stream, `bytes` repeated
  const std::size_t total = bytes.size() * repeats;
  lumo::email::SmtpReplyReader replies([&](char* buf, std::size_t room) -> platform::Result<std::size_t> {
    std::size_t n = std::min({piece == 0 ? room : piece, room, total - sent});
    for (std::size_t done = 0; done < n;) {
      const std::size_t at = (sent + done) % bytes.size();
      const std::size_t take = std::min(n - done, bytes.size() - at);
      std::copy_n(bytes.data() + at, take, buf + done);
      done += take;
    }
    sent += n;
    return n;
  });
  for (;;) {
    auto reply = replies.Next(kSecrets);
    if (!reply) {
      for (const std::string& secret : kSecrets) Check(reply.error().message().find(secret) == std::string::npos);
      return 0;
    }
    Check(reply->code >= 100 && reply->code <= 599);
    Check(reply->text.size() <= lumo::email::SmtpReplyReader::kMaxReply);
  }
}
