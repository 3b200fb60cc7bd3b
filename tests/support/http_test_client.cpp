/*
 * Speaks HTTP/1.1 over a blocking loopback socket and starts a server for tests to talk to.
 * Received bytes collect in buffer_, and the reading methods take from its front, so bytes that
 * follow one answer wait there for the next Read. Read takes the status line, then the headers,
 * then a body framed by chunks, by length or by the close. Socket errors and malformed answers
 * come back as failed results, whereas TestServer throws when its server does not start.
 */
#include "tests/support/http_test_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <stdexcept>

namespace platform::http::testing {

Result<ClientConnection> ClientConnection::Dial(int port, std::chrono::milliseconds timeout, bool ipv6) {
  const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(std::string("socket: ") + std::strerror(errno));
  timeval tv{};
  // Whole seconds and the remainder go in separate fields: 1500 ms gives tv_sec 1 and tv_usec
  // 500000. With both at 0 the socket would wait without limit.
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sockaddr_in6 addr6{};
  addr6.sin6_family = AF_INET6;
  addr6.sin6_port = htons(static_cast<uint16_t>(port));
  addr6.sin6_addr = in6addr_loopback;
  const int connected = ipv6 ? ::connect(fd, reinterpret_cast<const sockaddr*>(&addr6), sizeof addr6)
                             : ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  if (connected != 0) {
    // errno is saved first because close may overwrite it.
    const int err = errno;
    ::close(fd);
    return Fail(std::string("connect: ") + std::strerror(err));
  }
  return ClientConnection(fd);
}

// The source is left with -1, so its destructor does not close the descriptor that now belongs
// here.
ClientConnection::ClientConnection(ClientConnection&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), buffer_(std::move(other.buffer_)) {}

ClientConnection::~ClientConnection() {
  if (fd_ >= 0) ::close(fd_);
}

Status ClientConnection::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    // send may take only part of the bytes, so the loop goes on with the rest. MSG_NOSIGNAL makes
    // a connection closed by the server an error instead of a SIGPIPE that would end the test
    // process.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(std::string("send: ") + std::strerror(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

void ClientConnection::CloseWrite() { ::shutdown(fd_, SHUT_WR); }

void ClientConnection::Reset() {
  const linger abort{.l_onoff = 1, .l_linger = 0};  // closing with no time to linger sends a reset
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  ::close(fd_);
  // Keeps the destructor from closing the same number again, which another descriptor may have by
  // then.
  fd_ = -1;
}

// Waits for one batch of bytes and gives its size; 0 means that the server closed in an orderly
// way. A timeout arrives as an error from recv.
Result<std::size_t> ClientConnection::Fill() {
  char chunk[16384];
  for (;;) {
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(std::string("recv: ") + std::strerror(errno));
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return static_cast<std::size_t>(n);
  }
}

Status ClientConnection::AwaitAnswer() {
  // Bytes left over from reading an earlier answer already count as arrived.
  if (!buffer_.empty()) return {};
  Result<std::size_t> n = Fill();
  if (!n) return Fail(std::move(n.error()));
  if (*n == 0) return Fail("connection closed");
  return {};
}

Result<std::string> ClientConnection::ReadLine() {
  for (;;) {
    // The search covers the whole buffer each time, so a CR LF split between two reads is found
    // once its second half is there.
    if (const std::size_t end = buffer_.find("\r\n"); end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 2);
      return line;
    }
    Result<std::size_t> n = Fill();
    if (!n) return Fail(std::move(n.error()));
    if (*n == 0) return Fail("connection closed");
  }
}

Result<std::string> ClientConnection::ReadExactly(std::size_t n) {
  while (buffer_.size() < n) {
    Result<std::size_t> got = Fill();
    if (!got) return Fail(std::move(got.error()));
    if (*got == 0) return Fail("connection closed");
  }
  std::string out = buffer_.substr(0, n);
  buffer_.erase(0, n);
  return out;
}

Result<std::string> ClientConnection::ReadToClose() {
  for (;;) {
    Result<std::size_t> n = Fill();
    if (!n) return Fail(std::move(n.error()));
    // Bytes buffered before the call come out too, ahead of those read here.
    if (*n == 0) return std::exchange(buffer_, {});
  }
}

namespace {

// Reads the digits at the front and ignores what follows them, so in base 16 "1a;x=1" gives 26. No
// digit at the front, or a number too large, gives nothing.
std::optional<std::size_t> ParseSize(std::string_view text, int base) {
  std::size_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (ec != std::errc() || end == text.data()) return std::nullopt;
  return value;
}

}  // namespace

Result<Response> ClientConnection::Read(bool head_request) {
  Response res;
  Result<std::string> status_line = ReadLine();
  if (!status_line) return Fail(std::move(status_line.error()));
  // "HTTP/1.1 200 OK"
  if (status_line->size() < 12 || !status_line->starts_with("HTTP/1.")) return Fail("bad status line: " + *status_line);
  // In "HTTP/1.1 200 OK" the code is the three characters from offset 9 and the reason begins at
  // 13.
  res.status = ParseSize(std::string_view(*status_line).substr(9, 3), 10).value_or(0);
  res.reason = status_line->size() > 13 ? status_line->substr(13) : "";
  for (;;) {
    Result<std::string> line = ReadLine();
    if (!line) return Fail(std::move(line.error()));
    if (line->empty()) break;
    const std::size_t colon = line->find(':');
    if (colon == std::string::npos) return Fail("bad header line: " + *line);
    std::string_view value = std::string_view(*line).substr(colon + 1);
    while (value.starts_with(' ')) value.remove_prefix(1);
    res.headers.Add(line->substr(0, colon), value);
  }
  // These answers end with their headers, whatever length they announce; waiting for a body would
  // run into the timeout. An interim 1xx answer is returned by itself, so the final one takes
  // another Read.
  if (head_request || res.status == 204 || res.status == 304 || res.status < 200) return res;
  if (EqualFold(res.headers.Get("Transfer-Encoding"), "chunked")) {
    res.chunked = true;
    for (;;) {
      Result<std::string> size_line = ReadLine();
      if (!size_line) return Fail(std::move(size_line.error()));
      const std::optional<std::size_t> size = ParseSize(*size_line, 16);
      if (!size) return Fail("bad chunk size: " + *size_line);
      if (*size == 0) break;
      // The extra 2 bytes are the CR LF after the data: a size line of "5" takes 7 bytes and adds
      // 5 to the body.
      Result<std::string> data = ReadExactly(*size + 2);
      if (!data) return Fail(std::move(data.error()));
      res.body += data->substr(0, *size);
    }
    // Takes the empty line after the last chunk, which would otherwise be read as the next
    // answer's status line.
    Result<std::string> trailer_end = ReadLine();
    if (!trailer_end) return Fail(std::move(trailer_end.error()));
    return res;
  }
  if (auto length = res.headers.Find("Content-Length")) {
    const std::optional<std::size_t> n = ParseSize(*length, 10);
    if (!n) return Fail("bad Content-Length");
    Result<std::string> body = ReadExactly(*n);
    if (!body) return Fail(std::move(body.error()));
    res.body = std::move(*body);
    return res;
  }
  // With neither framing header only the close marks the end of the body, so no further answer can
  // follow on this connection.
  Result<std::string> rest = ReadToClose();
  if (!rest) return Fail(std::move(rest.error()));
  res.body = std::move(*rest);
  return res;
}

Result<Response> Fetch(int port, std::string_view method, std::string_view target,
                       const std::vector<std::pair<std::string, std::string>>& headers) {
  Result<ClientConnection> conn = ClientConnection::Dial(port);
  if (!conn) return Fail(std::move(conn.error()));
  std::string request = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: localhost\r\n";
  for (const auto& [name, value] : headers) request += name + ": " + value + "\r\n";
  request += "Connection: close\r\n\r\n";
  if (Status st = conn->Send(request); !st) return Fail(std::move(st.error()));
  return conn->Read(method == "HEAD");
}

TestServer::TestServer(Handler handler, ServerOptions options, NeverBlocks never_blocks, ReadsBody reads_body)
    : server_(std::make_unique<Server>(options, std::move(handler), std::move(never_blocks), std::move(reads_body))) {
  // Port 0 leaves the choice to the system, and Start gives the number it got.
  Result<int> port = server_->Start("127.0.0.1:0");
  if (!port) throw std::runtime_error("test server: " + port.error().message());
  port_ = *port;
}

}  // namespace platform::http::testing
