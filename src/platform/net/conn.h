// Conn: a client connection over TCP that can be switched to TLS in place, with time limits.
//
// Protocols such as SMTP start in plain text and upgrade the same connection to TLS (STARTTLS), so one
// object carries both. Every blocking step honours two limits: the deadline set with SetDeadline (for the
// next steps, until changed) and the Context given to Dial (its cancellation or its own deadline wakes a
// waiting step at once). The socket is non-blocking and waited on with poll(); TLS runs through OpenSSL
// over memory buffers, so all socket writes avoid SIGPIPE and all waits keep to the same limits.
//
//   auto conn = platform::net::Conn::Dial(ctx, "mail.example.com:587", 30s);
//   if (!conn) return Fail(conn.error());
//   (*conn)->SetDeadline(platform::net::Conn::Clock::now() + 5min);
//   if (auto st = (*conn)->Write("EHLO localhost\r\n"); !st) ...
//   std::shared_ptr<const platform::net::TlsClientConfig> tls = platform::net::TlsClientConfig::Load();
//   if (auto st = (*conn)->StartTls(*tls, "mail.example.com"); !st) ...   // certificate verified
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/context.h"
#include "platform/base/error.h"

struct ssl_st;
struct ssl_ctx_st;

namespace platform::net {

// kErrTimeout is the identity of every error caused by a passed deadline (text "i/o timeout").
extern const Error kErrTimeout;

// TlsClientConfig: the settings of TLS client handshakes, made once and shared by any number of
// connections on any threads. The server's certificate chain must lead to a root the system trusts (the
// default OpenSSL locations, so SSL_CERT_FILE and SSL_CERT_DIR are honoured); protocol versions and
// ciphers are OpenSSL's defaults. Reading the system's roots costs tens of milliseconds, far more than a
// handshake, which is why it happens here and not per connection.
class TlsClientConfig {
 public:
  // Load reads the trust settings now. A failure is kept and reported by every StartTls that uses them.
  [[nodiscard]] static std::shared_ptr<const TlsClientConfig> Load();
  ~TlsClientConfig();
  TlsClientConfig(const TlsClientConfig&) = delete;
  TlsClientConfig& operator=(const TlsClientConfig&) = delete;

 private:
  friend class Conn;
  TlsClientConfig(ssl_ctx_st* ctx, std::optional<Error> err) : ctx_(ctx), err_(std::move(err)) {}
  ssl_ctx_st* ctx_;
  std::optional<Error> err_;
};

class Conn {
 public:
  using Clock = std::chrono::steady_clock;

  // Dial connects over TCP to `address` ("host:port", an IPv6 host in brackets), trying each address
  // the host resolves to, within `timeout`. Name resolution itself is bounded only by the resolver's own
  // limits. `ctx` stays with the connection and ends every later step early when it ends.
  [[nodiscard]] static Result<std::unique_ptr<Conn>> Dial(const Context& ctx, std::string_view address,
                                                          Clock::duration timeout);

  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
  ~Conn();  // closes the connection if Close was not called

  // SetDeadline bounds every following Read, Write, StartTls and Close until it is set again.
  void SetDeadline(Clock::time_point deadline) { deadline_ = deadline; }

  // Read waits for at least one byte and gives how many it placed in `buf`; 0 means the peer closed
  // the stream.
  [[nodiscard]] Result<std::size_t> Read(char* buf, std::size_t size);
  // Write sends all of `bytes`.
  [[nodiscard]] Status Write(std::string_view bytes);

  // StartTls performs the TLS client handshake on the connection with `config`. The certificate must be
  // valid for `server_name`: a DNS name (sent as SNI; wildcards only as a whole left-most label) or an
  // IP literal (matched against the certificate's IP addresses).
  // Bytes that the peer sent before the handshake and that are still unread are discarded first, so
  // nothing sent in plain text can later pass for protected data.
  [[nodiscard]] Status StartTls(const TlsClientConfig& config, const std::string& server_name);
  bool IsTls() const { return ssl_ != nullptr; }

  // Close ends the connection (a TLS close_notify first, on a best-effort basis) and releases the
  // socket; it reports only a failure to release it. Calling it again does nothing.
  Status Close();

 private:
  Conn(const Context& ctx, std::string address);
  Status Connect(const std::string& host, const std::string& port);
  Status Wait(short events);
  Result<std::size_t> RawRead(char* buf, std::size_t size);
  Status RawWrite(std::string_view bytes);
  template <class Op>
  Result<int> DriveTls(Op op);
  Status FlushTlsOutput();
  Status FillTlsInput();
  Error ErrorOf(std::string_view op, Error cause) const;
  Error ErrnoError(std::string_view op, int err) const;

  Context ctx_;
  std::string address_;
  int wake_fd_ = -1;  // an eventfd that the Context's end makes readable, to cut poll() short
  Context::Registration on_done_;
  int fd_ = -1;
  std::optional<Clock::time_point> deadline_;
  ssl_st* ssl_ = nullptr;
};

}  // namespace platform::net
