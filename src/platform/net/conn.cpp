/*
 * Runs a client TCP connection over a nonblocking socket, with TLS once StartTls has been called.
 * Dial connects; Read and Write then go straight to RawRead and RawWrite, or through DriveTls,
 * where OpenSSL works on two memory buffers and FlushTlsOutput and FillTlsInput carry the
 * encrypted bytes to and from the socket. Apart from the name lookup, waiting happens in Wait,
 * which heeds the deadline and the Context. The Context wakes it through an eventfd, so the
 * callback has to be withdrawn before that descriptor is closed.
 */
#include "platform/net/conn.h"

#include <fmt/format.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

#include "platform/base/host_port.h"
#include "platform/net/address.h"

namespace platform::net {

const Error kErrTimeout = Error::Sentinel("i/o timeout");

namespace {

// Takes the oldest error from this thread's OpenSSL queue. Load and DriveTls empty the queue
// first, so that the text belongs to the call that failed and not to an earlier one.
std::string OpenSslErrorText() {
  const unsigned long code = ERR_get_error();
  if (code == 0) return "unexpected EOF";
  std::array<char, 256> buf{};
  ERR_error_string_n(code, buf.data(), buf.size());
  return buf.data();
}

}  // namespace

// Never gives null: a failed setup is kept inside the returned config as its error, and StartTls
// reports it before any handshake.
std::shared_ptr<const TlsClientConfig> TlsClientConfig::Load() {
  ERR_clear_error();
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr || SSL_CTX_set_default_verify_paths(ctx) != 1) {
    SSL_CTX_free(ctx);
    return std::shared_ptr<const TlsClientConfig>(new TlsClientConfig(nullptr, Error("tls: " + OpenSslErrorText())));
  }
  // Without this, an OpenSSL client completes the handshake even when the server's certificate
  // does not verify.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  return std::shared_ptr<const TlsClientConfig>(new TlsClientConfig(ctx, std::nullopt));
}

TlsClientConfig::~TlsClientConfig() { SSL_CTX_free(ctx_); }

Conn::Conn(const Context& ctx, std::string address)
    : ctx_(ctx), address_(std::move(address)), wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (wake_fd_ >= 0) {
    on_done_ = ctx_.OnDone([fd = wake_fd_] {
      const std::uint64_t one = 1;
      [[maybe_unused]] ssize_t n = write(fd, &one, sizeof one);
    });
  }
}

Conn::~Conn() {
  (void)Close();  // a destructor has nobody to report to; Close() is for those who ask
  on_done_ = {};  // withdrawn before the eventfd it writes to goes away
  if (wake_fd_ >= 0) close(wake_fd_);
}

Result<std::unique_ptr<Conn>> Conn::Dial(const Context& ctx, std::string_view address, Clock::duration timeout) {
  auto hp = SplitHostPort(address);
  if (!hp) return Fail(Wrap("dial tcp", hp.error()));
  std::unique_ptr<Conn> conn(new Conn(ctx, std::string(address)));
  if (conn->wake_fd_ < 0) return Fail(conn->ErrnoError("dial tcp", errno));
  // One deadline covers all addresses tried, and it stays in force after Dial returns: later reads
  // and writes count against it until it is set anew.
  conn->SetDeadline(Clock::now() + timeout);
  if (auto st = conn->Connect(hp->host, hp->port); !st) return Fail(st.error());
  return conn;
}

Status Conn::Connect(const std::string& host, const std::string& port) {
  // A port is refused before the resolver sees it.
  if (auto valid = ParsePort(port); !valid) return Fail(Wrap("dial tcp " + address_, valid.error()));
  if (auto err = ctx_.Err()) return Fail(ErrorOf("dial tcp", *err));
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // AI_NUMERICSERV keeps the port from being looked up as a service name; AI_ADDRCONFIG leaves out
  // address families this machine has no address for.
  hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
  addrinfo* found = nullptr;
  if (int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0) {
    return Fail(fmt::format("dial tcp {}: lookup {}: {}", address_, host,
                            rc == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(rc)));
  }
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list(found, &freeaddrinfo);
  std::optional<Error> last;
  for (const addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    fd_ = socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd_ < 0) {
      last = ErrnoError("dial tcp", errno);
      continue;
    }
    int err = connect(fd_, ai->ai_addr, ai->ai_addrlen) == 0 ? 0 : errno;
    if (err == EINPROGRESS) {
      if (auto st = Wait(POLLOUT); !st) {
        close(fd_);
        fd_ = -1;
        return Fail(ErrorOf("dial tcp", st.error()));  // the time is spent; no other address gets a turn
      }
      socklen_t len = sizeof err;
      // Becoming writable only means that the attempt has ended; SO_ERROR tells how, for instance
      // ECONNREFUSED, and puts 0 into err on success.
      if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    }
    if (err == 0) {
      // Request-reply protocols write short lines back to back; Nagle's algorithm would hold the second
      // one until the peer's delayed acknowledgement of the first (some 40 ms each time).
      const int one = 1;
      setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      return {};
    }
    last = ErrnoError("dial tcp", err);
    close(fd_);
    fd_ = -1;
  }
  return Fail(last.value_or(Error(fmt::format("dial tcp {}: no address found", address_))));
}

Error Conn::ErrorOf(std::string_view op, Error cause) const {
  return Wrap(fmt::format("{} {}", op, address_), std::move(cause));
}

Error Conn::ErrnoError(std::string_view op, int err) const {
  return Error(fmt::format("{} {}: {}", op, address_, std::strerror(err)));
}

// Blocks until the socket reports something, the deadline passes or the Context ends. The eventfd
// is never drained: it only wakes the poll, and the check at the top of the loop then returns the
// Context's error.
Status Conn::Wait(short events) {
  for (;;) {
    if (auto err = ctx_.Err()) return Fail(*err);
    int timeout_ms = -1;
    if (deadline_) {
      const auto left = *deadline_ - Clock::now();
      if (left <= Clock::duration::zero()) return Fail(kErrTimeout);
      // Rounded up, since 0.4 ms cut down to 0 would make poll return at once and the loop spin
      // until the deadline.
      const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
      timeout_ms = ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
    }
    std::array<pollfd, 2> fds{{{fd_, events, 0}, {wake_fd_, POLLIN, 0}}};
    const int n = poll(fds.data(), fds.size(), timeout_ms);
    if (n < 0 && errno != EINTR) return Fail(Error(std::strerror(errno)));
    if (n > 0 && fds[0].revents != 0) return {};  // ready, or an error the next call will report
  }
}

// Tries recv before waiting, so bytes that have already arrived are delivered even when the
// deadline has passed. For a nonzero size, a result of 0 means the peer closed its side.
Result<std::size_t> Conn::RawRead(char* buf, std::size_t size) {
  for (;;) {
    const ssize_t n = recv(fd_, buf, size, 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Fail(ErrnoError("read tcp", errno));
    if (auto st = Wait(POLLIN); !st) return Fail(ErrorOf("read tcp", st.error()));
  }
}

Status Conn::RawWrite(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of a SIGPIPE, which by
    // default ends the process.
    const ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Fail(ErrnoError("write tcp", errno));
    if (auto st = Wait(POLLOUT); !st) return Fail(ErrorOf("write tcp", st.error()));
  }
  return {};
}

Result<std::size_t> Conn::Read(char* buf, std::size_t size) {
  if (fd_ < 0) return Fail(ErrorOf("read tcp", Error("use of closed connection")));
  if (ssl_ == nullptr) return RawRead(buf, size);
  const int want = size > INT_MAX ? INT_MAX : static_cast<int>(size);
  auto n = DriveTls([&] { return SSL_read(ssl_, buf, want); });
  if (!n) return Fail(n.error());
  return static_cast<std::size_t>(*n);
}

Status Conn::Write(std::string_view bytes) {
  if (fd_ < 0) return Fail(ErrorOf("write tcp", Error("use of closed connection")));
  if (ssl_ == nullptr) return RawWrite(bytes);
  while (!bytes.empty()) {
    const int chunk = bytes.size() > INT_MAX ? INT_MAX : static_cast<int>(bytes.size());
    // A retried SSL_write has to see the same data and length, so bytes and chunk change only
    // after DriveTls has finished the call.
    auto n = DriveTls([&] { return SSL_write(ssl_, bytes.data(), chunk); });
    if (!n) return Fail(n.error());
    bytes.remove_prefix(static_cast<std::size_t>(*n));
  }
  return {};
}

// DriveTls runs one OpenSSL call to completion: whatever the call produced is sent, and whatever it
// needs is read from the socket, until it succeeds or fails. It gives the call's positive result, or 0
// when the peer closed the TLS stream.
template <class Op>
Result<int> Conn::DriveTls(Op op) {
  for (;;) {
    // SSL_get_error also looks at the thread's error queue, so a leftover entry would make a mere
    // WANT_READ look like a failure.
    ERR_clear_error();
    const int r = op();
    const int code = r > 0 ? SSL_ERROR_NONE : SSL_get_error(ssl_, r);
    // A failed handshake still owes the peer its alert; flushing it is best effort.
    const Status flushed = FlushTlsOutput();
    switch (code) {
      case SSL_ERROR_NONE:
        if (!flushed) return Fail(flushed.error());
        return r;
      case SSL_ERROR_ZERO_RETURN:
        return 0;
      // What was flushed above must be out before waiting here: in a handshake the server answers
      // only after it has our message, so reading first would leave both sides waiting.
      case SSL_ERROR_WANT_READ:
        if (!flushed) return Fail(flushed.error());
        if (auto st = FillTlsInput(); !st) return Fail(st.error());
        continue;
      case SSL_ERROR_WANT_WRITE:
        if (!flushed) return Fail(flushed.error());
        continue;
      default: {
        // Looked at first because it gives the precise reason, such as an expired certificate,
        // where the queue's text would only say that verification failed.
        const long verify = SSL_get_verify_result(ssl_);
        if (verify != X509_V_OK) {
          return Fail(fmt::format("tls: certificate verify failed: {}", X509_verify_cert_error_string(verify)));
        }
        return Fail("tls: " + OpenSslErrorText());
      }
    }
  }
}

Status Conn::FlushTlsOutput() {
  BIO* out = SSL_get_wbio(ssl_);
  std::array<char, 16384> buf;
  for (;;) {
    const int n = BIO_read(out, buf.data(), buf.size());
    if (n <= 0) return {};
    if (auto st = RawWrite(std::string_view(buf.data(), static_cast<std::size_t>(n))); !st) return st;
  }
}

Status Conn::FillTlsInput() {
  std::array<char, 16384> buf;
  auto n = RawRead(buf.data(), buf.size());
  if (!n) return Fail(n.error());
  BIO* in = SSL_get_rbio(ssl_);
  if (*n == 0) {
    // From now on an empty buffer means the end of the stream rather than "wait for more".
    BIO_ctrl(in, BIO_C_SET_BUF_MEM_EOF_RETURN, 0, nullptr);
    // The end of the stream is no error here: DriveTls repeats its call, and OpenSSL then reports
    // the missing data itself.
    return {};
  }
  BIO_write(in, buf.data(), static_cast<int>(*n));
  return {};
}

Status Conn::StartTls(const TlsClientConfig& config, const std::string& server_name) {
  if (fd_ < 0 || ssl_ != nullptr) return Fail("tls: connection is closed or already secured");
  std::array<char, 4096> scrap;
  while (recv(fd_, scrap.data(), scrap.size(), MSG_DONTWAIT) > 0) {
  }
  if (config.err_) return Fail(*config.err_);
  ssl_ = SSL_new(config.ctx_);
  if (ssl_ == nullptr) return Fail("tls: " + OpenSslErrorText());
  SSL_set_bio(ssl_, BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
  SSL_set_hostflags(ssl_, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  // A numeric address is matched against the IP entries of the certificate, and no server name is
  // sent, as that TLS extension carries only host names. For a name, both the certificate check
  // and the extension are set, so that a server with several certificates can choose the right
  // one.
  const bool configured = IsIpLiteral(server_name)
                              ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), server_name.c_str()) == 1
                              : SSL_set1_host(ssl_, server_name.c_str()) == 1 &&
                                    SSL_ctrl(ssl_, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                                             const_cast<char*>(server_name.c_str())) == 1;
  if (!configured) return Fail(fmt::format("tls: cannot check certificates for server name {:?}", server_name));
  SSL_set_connect_state(ssl_);
  auto done = DriveTls([&] { return SSL_do_handshake(ssl_); });
  if (!done) return Fail(done.error());
  if (*done == 0) return Fail("tls: connection closed during handshake");
  return {};
}

Status Conn::Close() {
  if (fd_ < 0) return {};
  if (ssl_ != nullptr) {
    // The peer may already have hung up after saying goodbye; a lost close_notify harms nothing then.
    if (SSL_is_init_finished(ssl_) == 1 && SSL_shutdown(ssl_) >= 0) (void)FlushTlsOutput();
    SSL_free(ssl_);
    ssl_ = nullptr;
  }
  const int rc = close(fd_);
  const int err = errno;
  // Cleared whatever close returned: on Linux the descriptor is gone even after EINTR, and closing
  // the number again could hit one opened since.
  fd_ = -1;
  if (rc != 0 && err != EINTR) return Fail(ErrnoError("close tcp", err));
  return {};
}

}  // namespace platform::net
