// Test peers for code that sends mail: a scripted SMTP server, a throw-away certificate authority and
// an independent SMTP server (aiosmtpd) that keeps what it receives.
//
// ScriptedSmtpPeer listens on a loopback address and plays replies, one per line the client sends, while
// it records every line. It serves connections one after another; each starts from the top of the script.
// After the server's 354 to DATA it takes the whole message, up to the closing full stop, as one entry of
// the transcript (the bytes exactly as sent, closing line excluded). After a 220 to STARTTLS it performs
// the TLS handshake with the certificate it was given and records "<tls sni=NAME>" (NAME empty when the
// client sent none). A client line that arrives after the script has run out gets "500 unexpected".
//
//   ScriptedSmtpPeer peer({"220 hi", "250 ok", "250 sender ok", "550 no such user", "221 bye"});
//   SmtpSettings s{.SMTPHost = "127.0.0.1", .SMTPPort = peer.port(), .FromAddress = "me@x"};
//   auto st = SendMail(platform::Context::Background(), s, {}, *tls, {"ann@x"}, "Subject: x\r\n\r\nhi");
//   EXPECT_THAT(peer.Transcript(), ElementsAre("EHLO localhost", "MAIL FROM:<me@x>", "RCPT TO:<ann@x>"));
//
// Two special replies change the peer's behaviour: kSilent (it stops answering and waits until the
// client hangs up) and kHangUp (it closes the connection). StandardScript() gives a responder that
// accepts every command, for load and happy-path tests.
//
// TestCa makes a CA with the openssl command-line tool in a fresh temporary directory and issues server
// certificates from it; point SSL_CERT_FILE at ca_file() so that clients trust it.
//
// AiosmtpdServer starts `/usr/bin/python3 aiosmtpd_sink.py` (next to this header), an aiosmtpd server
// with optional STARTTLS and AUTH PLAIN, which writes each message it accepts into its own directory:
// Messages() returns them with their envelopes.
//
// EximServer starts `exim_server` (next to this header), a private Exim 4: a production mail server that
// requires STARTTLS before AUTH PLAIN and a login before mail, and delivers each message it accepts once
// into a maildir, whose files AwaitDelivered() gives.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

struct ssl_ctx_st;

namespace lumo::email::testing {

inline constexpr std::string_view kSilent = "<silent>";
inline constexpr std::string_view kHangUp = "<hang up>";

// TlsIdentity names a PEM certificate (chain) file and its key file.
struct TlsIdentity {
  std::string cert_file;
  std::string key_file;
};

class ScriptedSmtpPeer {
 public:
  // Responder gives the reply to `line`; it is called with no line for the greeting. A reply may span
  // several lines separated by "\n"; the peer ends each with CR LF.
  using Responder = std::function<std::string(const std::optional<std::string>& line)>;

  // A peer that plays `script` (the greeting first) on every connection.
  explicit ScriptedSmtpPeer(std::vector<std::string> script, std::optional<TlsIdentity> tls = std::nullopt,
                            std::string bind_address = "127.0.0.1");
  // A peer whose replies `make_responder` decides; it is called once per connection.
  ScriptedSmtpPeer(std::function<Responder()> make_responder, std::optional<TlsIdentity> tls,
                   std::string bind_address = "127.0.0.1");
  ~ScriptedSmtpPeer();

  std::int64_t port() const { return port_; }
  // Transcript waits (up to 10 s) until connection `index` has ended and gives what the client sent.
  std::vector<std::string> Transcript(std::size_t index = 0);
  // Connections is how many connections have ended so far.
  std::size_t Connections();

 private:
  void Serve();
  std::vector<std::string> Converse(int fd, const Responder& respond);

  std::function<Responder()> make_responder_;
  ssl_ctx_st* tls_ = nullptr;  // the server's TLS settings, when it offers STARTTLS
  int listen_fd_ = -1;
  std::int64_t port_ = 0;
  std::mutex mu_;
  std::condition_variable ended_;
  std::vector<std::vector<std::string>> transcripts_;
  std::thread thread_;
};

// StandardScript accepts every command: EHLO with `extensions` (e.g. {"STARTTLS", "8BITMIME"}), 220 to
// STARTTLS, 235 to AUTH, 250 to MAIL, RCPT and the message, 354 to DATA, 221 to QUIT.
std::function<ScriptedSmtpPeer::Responder()> StandardScript(std::vector<std::string> extensions);

class TestCa {
 public:
  TestCa();  // makes the CA; fails the test when openssl does
  ~TestCa();
  const std::string& ca_file() const { return ca_file_; }
  // Issue signs a server certificate for `subject_alt_names` ("DNS:localhost,IP:127.0.0.1").
  TlsIdentity Issue(const std::string& label, const std::string& subject_alt_names) const;

 private:
  std::filesystem::path dir_;
  std::string ca_file_;
};

struct ReceivedMessage {
  std::string mail_from;
  std::vector<std::string> mail_options;
  std::vector<std::string> rcpt_tos;
  std::string login;  // the user name of AUTH, empty without login
  std::string data;   // the message as received, line ends included
};

class AiosmtpdServer {
 public:
  struct Options {
    std::optional<TlsIdentity> tls;  // STARTTLS offered with this identity, and required before AUTH
    std::string user;                // AUTH PLAIN accepts only this user and password, when set
    std::string password;
  };
  explicit AiosmtpdServer(const Options& options);
  ~AiosmtpdServer();
  std::int64_t port() const { return port_; }
  std::vector<ReceivedMessage> Messages() const;

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  std::int64_t port_ = 0;
};

class EximServer {
 public:
  explicit EximServer(const TlsIdentity& tls);  // fails the test when the server does not start
  ~EximServer();
  EximServer(const EximServer&) = delete;
  EximServer& operator=(const EximServer&) = delete;

  std::int64_t port() const { return port_; }
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }
  // AwaitDelivered waits (up to 20 s) until at least `count` messages are delivered and gives their files,
  // sorted by name.
  std::vector<std::filesystem::path> AwaitDelivered(std::size_t count) const;
  // Log is Exim's main log: a line per message received, with its protocol, TLS version and login.
  std::string Log() const;

 private:
  std::vector<std::filesystem::path> Delivered() const;

  std::filesystem::path dir_;
  std::int64_t port_ = 0;
  std::string user_;
  std::string password_;
};

}  // namespace lumo::email::testing
