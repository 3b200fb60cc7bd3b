/*
 * Provides the servers that tests of a mail client talk to: a scripted peer inside the test
 * process, a Python sink and an Exim server, plus a throw-away certificate authority for their
 * TLS. The scripted peer serves one connection at a time on its own thread. A fresh responder per
 * connection turns what the client sends into replies, and the transcript is published under mu_
 * once the conversation has ended. The two external servers work in temporary directories, from
 * which received mail is read back and which are removed with the object.
 */
#include "tests/support/smtp_test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

namespace lumo::email::testing {

namespace {

// PeerIo reads and writes one accepted connection, through TLS once it has been switched on.
class PeerIo {
 public:
  explicit PeerIo(int fd) : fd_(fd) {}
  // Frees the TLS session only; the descriptor is borrowed, and Serve closes it after the
  // conversation.
  ~PeerIo() {
    if (ssl_ != nullptr) SSL_free(ssl_);
  }

  // ReadMore appends what arrives to the buffer; false at the end of the stream.
  bool ReadMore() {
    std::array<char, 16384> buf;
    const long n = ssl_ != nullptr ? SSL_read(ssl_, buf.data(), buf.size()) : recv(fd_, buf.data(), buf.size(), 0);
    // An orderly close and an error both give 0 or less, so both count as the end of the stream.
    if (n <= 0) return false;
    buffer.append(buf.data(), static_cast<std::size_t>(n));
    return true;
  }

  bool Write(std::string_view bytes) {
    const long n = ssl_ != nullptr ? SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()))
                                   : send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    return n == static_cast<long>(bytes.size());
  }

  // AcceptTls performs the server handshake; it gives the SNI name the client sent, or nothing on failure.
  std::optional<std::string> AcceptTls(SSL_CTX* ctx) {
    // Anything that arrived in plain text before the handshake is dropped, so it cannot pass for a
    // line sent inside TLS.
    buffer.clear();
    ssl_ = SSL_new(ctx);
    SSL_set_fd(ssl_, fd_);
    if (SSL_accept(ssl_) != 1) return std::nullopt;
    const char* sni = SSL_get_servername(ssl_, TLSEXT_NAMETYPE_host_name);
    // A client that names no host gives an empty string, which keeps it apart from a failed
    // handshake.
    return sni != nullptr ? sni : "";
  }

  std::string buffer;

 private:
  int fd_;
  SSL* ssl_ = nullptr;
};

// TakeLine removes one line (without its CR LF) from the front of `buffer`, if a whole one is there.
std::optional<std::string> TakeLine(std::string& buffer) {
  const std::size_t end = buffer.find('\n');
  if (end == std::string::npos) return std::nullopt;
  // A bare LF ends a line as well. The test of `end > 0` keeps the look back inside the buffer
  // when the LF comes first.
  std::string line = buffer.substr(0, end > 0 && buffer[end - 1] == '\r' ? end - 1 : end);
  buffer.erase(0, end + 1);
  return line;
}

// TakeData removes the message after DATA, up to its closing line, from the front of `buffer`.
std::optional<std::string> TakeData(std::string& buffer) {
  // An empty message is the closing line alone, with no CR LF in front of it for the search below
  // to find.
  if (buffer.starts_with(".\r\n")) {
    buffer.erase(0, 3);
    return std::string();
  }
  const std::size_t end = buffer.find("\r\n.\r\n");
  if (end == std::string::npos) return std::nullopt;
  // The CR LF before the dot belongs to the message: for "hi\r\n.\r\n" `end` is 2, the result is
  // "hi\r\n", and 7 bytes leave the buffer. Doubled dots at line starts stay as the client sent
  // them.
  std::string data = buffer.substr(0, end + 2);
  buffer.erase(0, end + 5);
  return data;
}

// Puts a reply into wire form: "250-a\n250 b" goes out as two lines, each ending in CR LF. A reply
// must not end in a newline itself, or an empty line would follow it.
std::string WireReply(std::string_view reply) {
  std::string out;
  for (const char c : reply) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out + "\r\n";
}

bool Run(const std::string& command) {
  if (std::system(command.c_str()) == 0) return true;
  ADD_FAILURE() << "command failed: " << command;
  return false;
}

std::filesystem::path MakeTempDir(const char* pattern) {
  std::string dir = (std::filesystem::temp_directory_path() / pattern).string();
  // The pattern must end in XXXXXX, which mkdtemp overwrites in place, so `dir` then holds the
  // real name.
  if (mkdtemp(dir.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
  return dir;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  for (std::string line; std::getline(ss, line);) out.push_back(line);
  return out;
}

// KeyValues reads a file of `key=value` lines.
std::map<std::string, std::string> KeyValues(const std::filesystem::path& path) {
  std::map<std::string, std::string> out;
  for (const std::string& line : Lines(ReadFile(path))) {
    // Only the first '=' splits the line, so "a=b=c" gives key "a" and value "b=c". Lines without
    // one are skipped.
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

}  // namespace

ScriptedSmtpPeer::ScriptedSmtpPeer(std::vector<std::string> script, std::optional<TlsIdentity> tls,
                                   std::string bind_address)
    : ScriptedSmtpPeer(
          [script = std::move(script)] {
            // Every call copies the script with `next` at 0, so each connection plays it from the
            // beginning. The client's words are ignored, and once the script runs out each further
            // reply is the 500.
            return Responder([script, next = std::size_t{0}](const std::optional<std::string>&) mutable {
              return next < script.size() ? script[next++] : std::string("500 unexpected");
            });
          },
          std::move(tls), std::move(bind_address)) {}

ScriptedSmtpPeer::ScriptedSmtpPeer(std::function<Responder()> make_responder, std::optional<TlsIdentity> tls,
                                   std::string bind_address)
    : make_responder_(std::move(make_responder)) {
  // The peer's TLS writes go through write(), which would kill the test process with SIGPIPE when a
  // client hangs up first (as clients that refuse a certificate do).
  signal(SIGPIPE, SIG_IGN);
  if (tls) {
    tls_ = SSL_CTX_new(TLS_server_method());
    if (SSL_CTX_use_certificate_chain_file(tls_, tls->cert_file.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(tls_, tls->key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
      ADD_FAILURE() << "cannot load " << tls->cert_file;
    }
  }
  sockaddr_storage addr{};
  socklen_t len = 0;
  const bool v6 = bind_address.find(':') != std::string::npos;
  if (v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
    a->sin6_family = AF_INET6;
    inet_pton(AF_INET6, bind_address.c_str(), &a->sin6_addr);
    len = sizeof(sockaddr_in6);
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&addr);
    a->sin_family = AF_INET;
    inet_pton(AF_INET, bind_address.c_str(), &a->sin_addr);
    len = sizeof(sockaddr_in);
  }
  listen_fd_ = socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port in `addr` is still 0, so bind picks a free one, and getsockname writes it back into
  // `addr` for port_.
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(listen_fd_, 16) != 0 ||
      getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ADD_FAILURE() << "cannot listen on " << bind_address;
    return;
  }
  port_ =
      ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port : reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
  // Started last, because Serve uses the listening socket, the TLS context and make_responder_ at
  // once.
  thread_ = std::thread([this] { Serve(); });
}

ScriptedSmtpPeer::~ScriptedSmtpPeer() {
  // Wakes the thread from accept4, which then fails and ends Serve. The join must come before the
  // socket and the TLS context are released, since the thread uses both. It also waits for a
  // running conversation, so a client that keeps its connection open holds up the destructor.
  shutdown(listen_fd_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  close(listen_fd_);
  SSL_CTX_free(tls_);
}

void ScriptedSmtpPeer::Serve() {
  for (;;) {
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    // Like a production server: a TLS reply can leave in two writes, which Nagle's algorithm would
    // hold against the client's delayed acknowledgement.
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::vector<std::string> transcript = Converse(fd, make_responder_());
    close(fd);
    // The lock is taken only after the conversation, so a long one does not block Transcript or
    // Connections. The client may see the close before its transcript is stored, which is why
    // Transcript waits.
    std::lock_guard lock(mu_);
    transcripts_.push_back(std::move(transcript));
    ended_.notify_all();
  }
}

// Plays one connection. The responder is called without a line for the greeting, then with what
// the client sent, and its reply decides whether a line, a message or a TLS handshake comes next.
// It returns the transcript when the client's stream ends, a write fails, or the responder asks to
// hang up or fall silent.
std::vector<std::string> ScriptedSmtpPeer::Converse(int fd, const Responder& respond) {
  PeerIo io(fd);
  std::vector<std::string> lines;
  // NextLine waits for the client's next line (or, after DATA, its whole message) and records it.
  auto next_line = [&](bool data) -> std::optional<std::string> {
    std::optional<std::string> got;
    // One read can bring several lines or part of one, so the buffer is tried before more is read.
    while (!(got = data ? TakeData(io.buffer) : TakeLine(io.buffer))) {
      if (!io.ReadMore()) return std::nullopt;
    }
    lines.push_back(*got);
    return got;
  };
  std::string reply = respond(std::nullopt);
  bool expect_data = false;
  for (;;) {
    if (reply == kHangUp) return lines;
    if (reply == kSilent) {
      // Input is read and dropped without an answer until the client gives up; none of it enters
      // the transcript.
      while (io.ReadMore()) {
      }
      return lines;
    }
    if (!io.Write(WireReply(reply))) return lines;
    std::optional<std::string> line = next_line(expect_data);
    if (!line) return lines;
    // Blanked so that the checks below see no command in a message; the responder still gets its
    // text through lines.back().
    if (expect_data) line = "";
    reply = respond(lines.back());
    // Only a 354 switches to reading a message. When the script refuses DATA, the next thing read
    // is an ordinary line.
    expect_data = *line == "DATA" && reply.starts_with("354");
    if (*line == "STARTTLS" && reply.starts_with("220") && tls_ != nullptr) {
      // The 220 must leave in plain text before the handshake begins. The first line inside TLS is
      // read here as well, and its reply goes out at the top of the loop.
      if (!io.Write(WireReply(reply))) return lines;
      const std::optional<std::string> sni = io.AcceptTls(tls_);
      lines.push_back(sni ? fmt::format("<tls sni={}>", *sni) : "<tls failed>");
      if (!sni || !(line = next_line(false))) return lines;
      reply = respond(*line);
    }
  }
}

std::vector<std::string> ScriptedSmtpPeer::Transcript(std::size_t index) {
  std::unique_lock lock(mu_);
  // Transcripts are stored in the order connections were accepted, so index 0 is there once the
  // size reaches 1.
  if (!ended_.wait_for(lock, std::chrono::seconds(10), [&] { return transcripts_.size() > index; })) {
    ADD_FAILURE() << "connection " << index << " did not end";
    return {};
  }
  return transcripts_[index];
}

std::size_t ScriptedSmtpPeer::Connections() {
  std::lock_guard lock(mu_);
  // Counts connections that have ended; one still in progress is not included.
  return transcripts_.size();
}

std::function<ScriptedSmtpPeer::Responder()> StandardScript(std::vector<std::string> extensions) {
  // A hyphen after the code marks a line that others follow, and a space marks the last. The
  // extension "SIZE" gives "250-sink.test\n250-SIZE\n250 HELP", so HELP closes the list even when
  // there are no extensions.
  std::string ehlo = "250-sink.test";
  for (const std::string& ext : extensions) ehlo += "\n250-" + ext;
  ehlo += "\n250 HELP";
  return [ehlo] {
    return ScriptedSmtpPeer::Responder([ehlo, in_data = false](const std::optional<std::string>& line) mutable {
      if (!line) return std::string("220 sink.test ESMTP");
      // The item after DATA is a whole message, so it must be answered before a verb is looked
      // for; a text starting with "QUIT " would otherwise get the 221.
      if (in_data) {
        in_data = false;
        return std::string("250 queued");
      }
      // Without a space the whole line is the verb. "MAIL FROM:<a@b>" gives "MAIL", which none of
      // the cases name, so it gets the plain 250.
      const std::string verb = line->substr(0, line->find(' '));
      if (verb == "EHLO") return ehlo;
      if (verb == "STARTTLS") return std::string("220 go ahead");
      if (verb == "AUTH") return std::string("235 welcome");
      if (verb == "DATA") {
        in_data = true;
        return std::string("354 go on");
      }
      if (verb == "QUIT") return std::string("221 bye");
      return std::string("250 ok");
    });
  };
}

TestCa::TestCa() : dir_(MakeTempDir("lumo-ca-XXXXXX")), ca_file_((dir_ / "ca.pem").string()) {
  Run(
      fmt::format("cd '{}' && openssl req -x509 -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                  "-keyout ca.key -out ca.pem -days 2 -subj '/CN=Lumo Test CA' 2>/dev/null",
                  dir_.string()));
}

TestCa::~TestCa() { std::filesystem::remove_all(dir_); }

TlsIdentity TestCa::Issue(const std::string& label, const std::string& subject_alt_names) const {
  Run(fmt::format(
      "cd '{0}' && openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout {1}.key "
      "-out {1}.csr -subj '/CN={1}' 2>/dev/null && "
      "printf 'subjectAltName=%s\\nbasicConstraints=CA:FALSE\\nextendedKeyUsage=serverAuth\\n' '{2}' > "
      "{1}.ext && "
      "openssl x509 -req -in {1}.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile {1}.ext "
      "-out {1}.pem 2>/dev/null",
      dir_.string(), label, subject_alt_names));
  return {(dir_ / (label + ".pem")).string(), (dir_ / (label + ".key")).string()};
}

AiosmtpdServer::AiosmtpdServer(const Options& options) : dir_(MakeTempDir("lumo-aiosmtpd-XXXXXX")) {
  std::vector<std::string> args = {"/usr/bin/python3", LUMO_SOURCE_DIR "/tests/support/aiosmtpd_sink.py",
                                   dir_.string()};
  if (options.tls) args.insert(args.end(), {"--cert", options.tls->cert_file, "--key", options.tls->key_file});
  if (!options.user.empty()) args.insert(args.end(), {"--user", options.user, "--password", options.password});
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    // The copy on standard output survives execv, while both original ends close there because of
    // O_CLOEXEC.
    dup2(out[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only when execv fails; _exit leaves without running the test process's exit handlers
    // in the child.
    _exit(127);
  }
  // With the parent's write end closed, a child that dies gives an end of stream at once instead
  // of a wait of 15 seconds.
  close(out[1]);
  std::string line;
  pollfd pfd{out[0], POLLIN, 0};
  std::array<char, 64> buf;
  while (!line.ends_with('\n') && poll(&pfd, 1, 15000) == 1) {
    const ssize_t n = read(out[0], buf.data(), buf.size());
    if (n <= 0) break;
    line.append(buf.data(), static_cast<std::size_t>(n));
  }
  close(out[0]);
  // The first line of output is the port. Empty or non-numeric text gives 0, which therefore
  // stands for a failed start.
  port_ = std::atoll(line.c_str());
  if (port_ == 0) ADD_FAILURE() << "aiosmtpd did not start";
}

AiosmtpdServer::~AiosmtpdServer() {
  // kill treats 0 and negative numbers as groups of processes, so it must not run without a real
  // child. Waiting for the exit keeps the sink from writing while its directory is removed.
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  std::filesystem::remove_all(dir_);
}

std::vector<ReceivedMessage> AiosmtpdServer::Messages() const {
  std::vector<ReceivedMessage> out;
  // Messages are numbered from 0, and the first number without a ".done" file ends the list.
  for (int n = 0; std::filesystem::exists(dir_ / fmt::format("{}.done", n)); ++n) {
    auto file = [&](const char* suffix) { return ReadFile(dir_ / fmt::format("{}.{}", n, suffix)); };
    out.push_back({file("from"), Lines(file("options")), Lines(file("rcpt")), file("login"), file("data")});
  }
  return out;
}

const char* const kEximScript = LUMO_SOURCE_DIR "/tests/support/exim_server";

EximServer::EximServer(const TlsIdentity& tls) : dir_(MakeTempDir("lumo-exim-XXXXXX")) {
  if (!Run(fmt::format("LUMO_TEST_SMTP_TLS_CERT='{}' LUMO_TEST_SMTP_TLS_KEY='{}' {} start '{}'", tls.cert_file,
                       tls.key_file, kEximScript, dir_.string()))) {
    return;
  }
  std::map<std::string, std::string> env = KeyValues(dir_ / "server.env");
  port_ = std::atoll(env["port"].c_str());
  user_ = env["user"];
  password_ = env["password"];
}

EximServer::~EximServer() {
  Run(fmt::format("{} stop '{}' >/dev/null", kEximScript, dir_.string()));
  std::filesystem::remove_all(dir_);
}

std::vector<std::filesystem::path> EximServer::Delivered() const {
  std::vector<std::filesystem::path> files;
  std::error_code none_yet;
  // Before the first delivery the directory may not exist; the error code then makes the loop run
  // zero times instead of throwing.
  for (const auto& entry : std::filesystem::directory_iterator(dir_ / "mail" / "new", none_yet)) {
    files.push_back(entry.path());
  }
  // Directory order is unspecified, so sorting by path makes the result repeatable.
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::filesystem::path> EximServer::AwaitDelivered(std::size_t count) const {
  // Exim delivers a message after it has acknowledged it, so the client's success says nothing about it.
  for (int i = 0; i < 400 && Delivered().size() < count; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return Delivered();
}

std::string EximServer::Log() const { return ReadFile(dir_ / "log" / "mainlog"); }

}  // namespace lumo::email::testing
