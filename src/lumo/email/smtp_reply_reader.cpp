#include "lumo/email/smtp_reply_reader.h"

#include <fmt/format.h>
#include <openssl/crypto.h>

#include <array>
#include <cctype>
#include <string_view>

namespace lumo::email {

using platform::Fail;
using platform::Result;

std::string Redacted(std::string text, std::span<const std::string> secrets) {
  constexpr std::string_view kMark = "[redacted]";
  for (const std::string& secret : secrets) {
    if (secret.empty()) continue;
    for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + kMark.size())) {
      OPENSSL_cleanse(text.data() + at, secret.size());
      text.replace(at, secret.size(), kMark);
    }
  }
  return text;
}

namespace {

// Quoted is a reply line as an error shows it: escaped, with the secrets redacted both before the escaping
// (which would change a secret holding characters it escapes) and after it (an escape's last hex digit
// can complete a secret: a byte 0x9c before "2VjcmV0" reads "\x9c2VjcmV0").
std::string Quoted(std::string_view line, std::span<const std::string> secrets) {
  return Redacted(fmt::format("{:?}", Redacted(std::string(line), secrets)), secrets);
}

}  // namespace

Result<SmtpReply> SmtpReplyReader::Next(std::span<const std::string> secrets) {
  SmtpReply reply;
  std::size_t size = 0;
  for (bool first = true;; first = false) {
    auto line = NextLine();
    if (!line) return Fail(line.error());
    const std::string& l = *line;
    size += l.size();
    if (size > kMaxReply) return Fail(fmt::format("smtp: reply longer than {} bytes", kMaxReply));
    const bool well_formed =
        l.size() >= 3 && l[0] >= '1' && l[0] <= '5' && std::isdigit(static_cast<unsigned char>(l[1])) &&
        std::isdigit(static_cast<unsigned char>(l[2])) && (l.size() == 3 || l[3] == ' ' || l[3] == '-');
    if (!well_formed) return Fail(fmt::format("smtp: malformed reply line {}", Quoted(l, secrets)));
    const int code = (l[0] - '0') * 100 + (l[1] - '0') * 10 + (l[2] - '0');
    if (!first && code != reply.code)
      return Fail(fmt::format("smtp: reply code changed within a reply: {}", Quoted(l, secrets)));
    reply.code = code;
    if (!first) reply.text.push_back('\n');
    if (l.size() > 4) reply.text.append(l, 4);
    if (l.size() == 3 || l[3] == ' ') return reply;
  }
}

// NextLine gives the next line without its line end (CR LF, or a bare LF). Lines are taken from the
// front of the input by moving `start_`; the taken bytes are dropped only before the next read, so that a
// burst of short lines costs no more than their own length.
Result<std::string> SmtpReplyReader::NextLine() {
  for (;;) {
    const std::string_view pending = std::string_view(input_).substr(start_);
    if (const std::size_t end = pending.find('\n'); end != std::string_view::npos) {
      const std::string_view line = pending.substr(0, end > 0 && pending[end - 1] == '\r' ? end - 1 : end);
      start_ += end + 1;
      if (line.size() > kMaxLine) break;
      return std::string(line);
    }
    if (pending.size() > kMaxLine) break;
    input_.erase(0, start_);
    start_ = 0;
    std::array<char, 4096> buf;
    auto n = read_(buf.data(), buf.size());
    if (!n) return Fail(n.error());
    if (*n == 0) return Fail("smtp: connection closed by the server");
    input_.append(buf.data(), *n);
  }
  return Fail(fmt::format("smtp: reply line longer than {} bytes", kMaxLine));
}

}  // namespace lumo::email
