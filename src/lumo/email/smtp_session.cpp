#include "lumo/email/smtp_session.h"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "lumo/email/smtp_reply_reader.h"
#include "platform/base/host_port.h"
#include "platform/net/address.h"
#include "platform/net/conn.h"

namespace lumo::email {

const platform::Error kErrLineBreakInAddress = platform::Error::Sentinel("smtp: A line must not contain CR or LF");

namespace {

using platform::Error;
using platform::Fail;
using platform::Result;
using platform::Status;
using platform::Wrap;
using platform::net::Conn;

// The name this client gives itself in EHLO and HELO.
constexpr std::string_view kClientName = "localhost";

// CodeMatches compares a reply code with an expectation of one, two or three digits: 2 accepts any
// 2xx, 25 any 25x, 250 only 250.
bool CodeMatches(int code, int expect) {
  if (expect < 10) return code / 100 == expect;
  if (expect < 100) return code / 10 == expect;
  return code == expect;
}

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// The only names to which credentials may travel without TLS: the traffic never leaves the machine.
bool IsLocalName(std::string_view name) { return name == "localhost" || name == "127.0.0.1" || name == "::1"; }

std::string Base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// SecretString holds a credential-bearing text and wipes it when it goes.
struct SecretString {
  std::string value;
  ~SecretString() { OPENSSL_cleanse(value.data(), value.size()); }
};

// DotStuffed is `message` as it travels after DATA: every line ending in CR LF, and a full stop doubled
// at the start of a line, so that no line of the message reads as the end-of-data marker. A bare line
// feed and a bare carriage return each end a line: servers differ on whether a lone CR ends one, so
// passing it on would let a body carry a "CR . CR LF" that one of them takes for the end of the data and
// reads what follows as commands of its own. The last line is terminated when it is not; the closing line
// itself is not included.
std::string DotStuffed(std::string_view message) {
  std::string out;
  out.reserve(message.size() + message.size() / 32 + 2);
  bool line_start = true;
  for (std::size_t i = 0; i < message.size(); ++i) {
    const char c = message[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < message.size() && message[i + 1] == '\n') ++i;
      out.append("\r\n");
      line_start = true;
      continue;
    }
    if (line_start && c == '.') out.push_back('.');
    out.push_back(c);
    line_start = false;
  }
  if (!line_start) out.append("\r\n");
  return out;
}

// ServerAddress forms "host:port"; an IPv6 literal given without brackets gets them, so that its colons
// are not taken for the port separator.
std::string ServerAddress(const SmtpSettings& settings) {
  const bool bare_ipv6 = settings.SMTPHost.find(':') != std::string::npos && !settings.SMTPHost.starts_with('[') &&
                         platform::net::IsIpLiteral(settings.SMTPHost);
  return bare_ipv6 ? fmt::format("[{}]:{}", settings.SMTPHost, settings.SMTPPort)
                   : fmt::format("{}:{}", settings.SMTPHost, settings.SMTPPort);
}

// Session is one client dialogue on one connection; its destructor closes the connection, so every way
// out of SendMail releases it.
class Session {
 public:
  Session(const SmtpSettings& settings, const SmtpTimeouts& timeouts) : settings_(settings), timeouts_(timeouts) {}
  ~Session() {
    for (std::string& secret : secrets_) OPENSSL_cleanse(secret.data(), secret.size());
  }
  // The reply reader reads through this session's connection: a session stays where it was made.
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  Status Connect(const platform::Context& ctx) {
    stage_ = SmtpStage::kConnect;
    const std::string address = ServerAddress(settings_);
    auto host = platform::SplitHostPort(address);
    if (!host) return Fail(host.error());
    server_name_ = host->host;
    auto conn = Conn::Dial(ctx, address, timeouts_.connect);
    if (!conn) return Fail(conn.error());
    conn_ = std::move(*conn);
    return {};
  }

  Status Greet() {
    stage_ = SmtpStage::kGreeting;
    conn_->SetDeadline(Conn::Clock::now() + timeouts_.reply);
    auto greeting = replies_.Next(secrets_);
    if (!greeting) return Fail(greeting.error());
    if (greeting->code != 220) return Fail(Refusal(*greeting));
    return {};
  }

  // StartTlsIfOffered secures the connection when the server announced STARTTLS; a failed hello
  // exchange counts as no announcement and is reported by the next step.
  Status StartTlsIfOffered(const platform::net::TlsClientConfig& tls) {
    if (!Hello() || !extensions_.contains("STARTTLS")) return {};
    stage_ = SmtpStage::kStartTls;
    if (auto st = Command(220, "STARTTLS"); !st) return st;
    // Replies that arrived in plain text cannot be trusted once the connection is secured.
    replies_.Discard();
    conn_->SetDeadline(Conn::Clock::now() + timeouts_.connect);
    if (auto st = conn_->StartTls(tls, server_name_); !st) return st;
    extensions_.clear();
    auto ehlo = Ehlo();
    if (!ehlo) return Fail(ehlo.error());
    if (ehlo->code != 250) return Fail(Refusal(*ehlo));
    return {};
  }

  Status Authenticate() {
    if (auto st = Hello(); !st) return st;
    stage_ = SmtpStage::kAuth;
    std::optional<Error> refused;
    if (!conn_->IsTls() && !IsLocalName(server_name_)) {
      refused = Error("unencrypted connection");
    } else if (server_name_ != settings_.SMTPHost) {
      refused = Error("wrong host name");
    }
    if (refused) {
      (void)Goodbye();  // the refusal is the error to report; how the goodbye went adds nothing
      return Fail(*refused);
    }
    SecretString initial{std::string(1, '\0') + settings_.Username + '\0' + settings_.Password};
    SecretString encoded{Base64(initial.value)};
    SecretString line{"AUTH PLAIN " + encoded.value};
    // A server may quote the command it refuses: from here on, no server text reaches an error with the
    // password in it, plain or in its Base64 forms.
    secrets_ = {encoded.value, settings_.Password, Base64(settings_.Password)};
    auto reply = Exchange(line.value);
    if (!reply) return Fail(reply.error());
    if (reply->code == 235) return {};
    const Error err = reply->code == 334 ? Error("unexpected server challenge") : Refusal(*reply);
    (void)Exchange("*");  // cancels the exchange; its reply does not matter any more
    (void)Goodbye();      // likewise: the refused login is the error
    return Fail(err);
  }

  Status Mail() {
    stage_ = SmtpStage::kMail;
    if (HasLineBreak(settings_.FromAddress)) return Fail(kErrLineBreakInAddress);
    if (auto st = Hello(); !st) return st;
    std::string line = fmt::format("MAIL FROM:<{}>", settings_.FromAddress);
    if (extensions_.contains("8BITMIME")) line += " BODY=8BITMIME";
    if (extensions_.contains("SMTPUTF8")) line += " SMTPUTF8";
    return Command(250, line);
  }

  Status Rcpt(const std::string& address) {
    stage_ = SmtpStage::kRcpt;
    if (HasLineBreak(address)) return Fail(kErrLineBreakInAddress);
    return Command(25, fmt::format("RCPT TO:<{}>", address));
  }

  Status Data() {
    stage_ = SmtpStage::kData;
    return Command(354, "DATA");
  }

  Status WriteMessage(std::string_view message) {
    conn_->SetDeadline(Conn::Clock::now() + timeouts_.data);
    return conn_->Write(DotStuffed(message));
  }

  Status CloseData() {
    conn_->SetDeadline(Conn::Clock::now() + timeouts_.data);
    if (auto st = conn_->Write(".\r\n"); !st) return st;
    auto reply = replies_.Next(secrets_);
    if (!reply) return Fail(reply.error());
    if (reply->code != 250) return Fail(Refusal(*reply));
    return {};
  }

  // Quit ends the session with a goodbye.
  Status Quit() {
    stage_ = SmtpStage::kQuit;
    return Goodbye();
  }

  // stage is the step the session is in, or failed in.
  SmtpStage stage() const { return stage_; }

 private:
  // Goodbye says QUIT and closes the connection; a refused QUIT or a failed close is the result.
  Status Goodbye() {
    const Status said = Command(221, "QUIT");
    const Status closed = conn_->Close();
    return said ? closed : said;
  }

  // Refusal is the error of a reply that was not the one expected: its code and the server's text.
  Error Refusal(const SmtpReply& reply) const {
    return Error(fmt::format("{:03d} {}", reply.code, Redacted(reply.text, secrets_)));
  }

  // Hello runs the greeting exchange once per connection: EHLO, or HELO when the server refuses EHLO.
  // Its outcome is kept, so that the step that needs it can report a failure.
  Status Hello() {
    if (!hello_) hello_ = RunHello();
    if (!*hello_) stage_ = SmtpStage::kEhlo;
    return *hello_;
  }

  Status RunHello() {
    auto ehlo = Ehlo();
    if (!ehlo) return Fail(ehlo.error());  // a connection that failed gets no second try with HELO
    if (ehlo->code == 250) return {};
    return Command(250, fmt::format("HELO {}", kClientName));
  }

  // Ehlo sends EHLO and, when it is accepted, takes the extension list from the reply's further lines.
  Result<SmtpReply> Ehlo() {
    auto reply = Exchange(fmt::format("EHLO {}", kClientName));
    if (!reply || reply->code != 250) return reply;
    std::string_view rest = reply->text;
    const std::size_t first_end = rest.find('\n');
    rest = first_end == std::string_view::npos ? std::string_view() : rest.substr(first_end + 1);
    while (!rest.empty()) {
      const std::size_t end = rest.find('\n');
      const std::string_view line = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      const std::size_t blank = line.find(' ');
      extensions_.insert_or_assign(std::string(line.substr(0, blank)), blank == std::string_view::npos
                                                                           ? std::string()
                                                                           : std::string(line.substr(blank + 1)));
    }
    return reply;
  }

  Status Command(int expect, std::string_view line) {
    auto reply = Exchange(line);
    if (!reply) return Fail(reply.error());
    if (!CodeMatches(reply->code, expect)) return Fail(Refusal(*reply));
    return {};
  }

  // Exchange sends one command line and reads its reply, both within one reply time limit.
  Result<SmtpReply> Exchange(std::string_view line) {
    conn_->SetDeadline(Conn::Clock::now() + timeouts_.reply);
    std::string out;
    out.reserve(line.size() + 2);
    out.append(line).append("\r\n");
    const Status sent = conn_->Write(out);
    OPENSSL_cleanse(out.data(), out.size());  // the line may carry credentials
    if (!sent) return Fail(sent.error());
    return replies_.Next(secrets_);
  }

  const SmtpSettings& settings_;
  const SmtpTimeouts& timeouts_;
  std::string server_name_;
  std::unique_ptr<Conn> conn_;
  SmtpReplyReader replies_{[this](char* buf, std::size_t size) { return conn_->Read(buf, size); }};
  std::vector<std::string> secrets_;  // the login's texts, kept out of every error
  std::optional<Status> hello_;
  SmtpStage stage_ = SmtpStage::kConnect;
  std::map<std::string, std::string, std::less<>> extensions_;  // keyword, as the server wrote it → parameters
};

}  // namespace

Status SendMail(const platform::Context& ctx, const SmtpSettings& settings, const SmtpTimeouts& timeouts,
                const platform::net::TlsClientConfig& tls, const std::vector<std::string>& recipients,
                std::string_view message, SmtpFailures* failures) {
  Session session(settings, timeouts);
  const auto failed = [&](std::string_view step, const Error& cause) {
    if (failures) failures->Add(session.stage());
    return Fail(Wrap(step, cause));
  };
  if (auto st = session.Connect(ctx); !st) return failed("failed to dial SMTP server", st.error());
  if (auto st = session.Greet(); !st) return failed("failed to dial SMTP server", st.error());
  if (!settings.Username.empty() || !settings.Password.empty()) {
    if (auto st = session.StartTlsIfOffered(tls); !st) return failed("failed to start TLS", st.error());
    if (auto st = session.Authenticate(); !st) return failed("failed to authenticate", st.error());
  }
  if (auto st = session.Mail(); !st) return failed("failed to set from address", st.error());
  for (const std::string& address : recipients) {
    if (auto st = session.Rcpt(address); !st) {
      return failed(fmt::format("failed to add recipient {}", address), st.error());
    }
  }
  if (auto st = session.Data(); !st) return failed("failed to get data writer", st.error());
  if (auto st = session.WriteMessage(message); !st) return failed("failed to write message", st.error());
  if (auto st = session.CloseData(); !st) return failed("failed to close writer", st.error());
  const Status quit = session.Quit();
  if (!quit && failures) failures->Add(SmtpStage::kQuit);
  return quit;
}

}  // namespace lumo::email
