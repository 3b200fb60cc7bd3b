// The SMTP session: delivering one composed message to the mail server over one connection.
//
// SendMail connects, greets (EHLO, or HELO when EHLO is refused), secures the connection with STARTTLS
// and logs in with AUTH PLAIN when credentials are configured, names the sender and the recipients,
// transfers the message and quits. Nothing is pooled: each message has a connection of its own, which
// is closed on every way out. Every failure is reported with the step it happened in ("failed to set
// from address: 550 5.1.0 Sender rejected"); a refusal reads as the reply code and the server's text.
//
// Credentials only ever travel over TLS, or in plain text to a server on this machine ("localhost",
// "127.0.0.1", "::1"); the password never appears in an error, in plain text or Base64, even when the
// server quotes it back. A server's reply line is taken up to 64 KiB, and a whole reply too.
//
//   platform::Status st = lumo::email::SendMail(ctx, settings, timeouts, *tls, {"ann@example.com"}, message);
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/metrics/metrics.h"
#include "platform/net/conn.h"

namespace lumo::email {

// SmtpSettings: where the mail server is and how to log in to it.
struct SmtpSettings {
  std::string SMTPHost{};  // host name, IPv4 address, or IPv6 address with or without brackets
  std::int64_t SMTPPort = 25;
  std::string Username{};     // with Password empty as well: no login
  std::string Password{};     // secret: never logged, never put in an error text
  std::string FromAddress{};  // envelope sender
};

// SmtpTimeouts: how long the session waits before giving a silent server up. The defaults follow the
// per-command limits that SMTP recommends for clients (RFC 5321, 4.5.3.2), apart from connecting, which
// has no such value and is kept short so that an unreachable server fails a letter quickly.
struct SmtpTimeouts {
  // TCP connect, and the TLS handshake after STARTTLS.
  std::chrono::milliseconds connect = std::chrono::seconds(30);
  // Each command: sending it and the server's complete reply (the greeting counts as one).
  std::chrono::milliseconds reply = std::chrono::minutes(5);
  // Transferring the message body, and the server's reply after its closing line.
  std::chrono::milliseconds data = std::chrono::minutes(10);
};

// SmtpStage is the step of a session in which it failed. A failed greeting exchange counts as kEhlo
// whichever later step reports it, HELO after a refused EHLO as kEhlo too, and the greeting after TLS is up
// as kStartTls.
enum class SmtpStage { kConnect, kGreeting, kEhlo, kStartTls, kAuth, kMail, kRcpt, kData, kQuit };

// kSmtpStageNames names each stage, in the order of SmtpStage.
inline constexpr std::array<std::string_view, 9> kSmtpStageNames = {"connect", "greeting", "ehlo", "starttls", "auth",
                                                                    "mail",    "rcpt",     "data", "quit"};

// SmtpFailures counts failed sessions by the stage they failed in, with relaxed atomics: senders on any
// thread add to one block, which the metrics read.
class SmtpFailures {
 public:
  void Add(SmtpStage stage) { counts_[static_cast<std::size_t>(stage)].Add(); }
  std::uint64_t Value(SmtpStage stage) const { return counts_[static_cast<std::size_t>(stage)].Value(); }

 private:
  std::array<platform::metrics::Counter, kSmtpStageNames.size()> counts_;
};

// kErrLineBreakInAddress refuses a sender or recipient address that would end the command line early.
extern const platform::Error kErrLineBreakInAddress;

// SendMail delivers `message` (header lines, an empty line and the body) from settings.FromAddress to
// each of `recipients`, in order. Every line end in the message (CR LF, a bare LF, a bare CR) goes out as
// CR LF and lines starting with a full stop are escaped on the way out. `tls` verifies the server after STARTTLS. `ctx`
// ends the session early when it ends. A failed session is counted in `failures`, when given, by its stage.
[[nodiscard]] platform::Status SendMail(const platform::Context& ctx, const SmtpSettings& settings,
                                        const SmtpTimeouts& timeouts, const platform::net::TlsClientConfig& tls,
                                        const std::vector<std::string>& recipients, std::string_view message,
                                        SmtpFailures* failures = nullptr);

}  // namespace lumo::email
