// Start-up of the real lumo-server process: the fatal exits, the order of its log lines, the line form, and
// how a `.env` file merges into the environment; and how a stop signal ends serving.
#include <arpa/inet.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>

#include "service_process.h"
#include "tests/support/http_test_client.h"
#include "tests/support/mysql_peer.h"

namespace lumo::server::testing {
namespace {

using namespace std::chrono_literals;

// PortHolder listens on all interfaces at a port, so that the service finds it taken.
class PortHolder {
 public:
  explicit PortHolder(int port) : fd_(socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    int no = 0;
    setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_any;
    addr.sin6_port = htons(static_cast<std::uint16_t>(port));
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 1) != 0) {
      ADD_FAILURE() << "could not take port " << port;
    }
  }
  ~PortHolder() { close(fd_); }
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;

 private:
  int fd_;
};

// A case's texts may name the ports and the database: {port} is PORT of the environment, {other} a second
// free port, {closed} a port that refuses connections, {db} the test database.
struct StartCase {
  const char* name;
  std::vector<std::pair<std::string, std::optional<std::string>>> env = {};  // changes; nothing removes
  const char* dotenv = nullptr;                                              // no .env file when null
  const char* drop_template = nullptr;
  const char* page = nullptr;  // a page of the templates tree that `page_text` replaces
  const char* page_text = nullptr;
  bool port_taken = false;
  std::vector<std::string> lines = {};   // line beginnings that must appear, in this order
  std::vector<std::string> absent = {};  // line beginnings that must not appear
  const char* last = nullptr;            // the process exits 1 with a last line beginning so; null: it serves
  const char* last_mentions = "";        // ... and holding this text
  const char* serves_on = "{port}";
  int quotes_status = 200;       // what /go/quotes answers when it serves
  const char* quotes_body = "";  // ... with a body holding this text
};

const StartCase kCases[] = {
    {.name = "database down",
     .env = {{"DB_PORT", "{closed}"}},
     .lines = {"No .env file found"},
     .absent = {"Connected to database successfully", "Starting server on port"},
     .last = "Failed to ping database:"},
    {.name = "database port not a number",
     .env = {{"DB_PORT", "33o6"}},
     .absent = {"Connected to database successfully"},
     .last = "Failed to connect to database:"},
    {.name = "DB_TLS neither true nor false",
     .env = {{"DB_TLS", "yes"}},
     .absent = {"Connected to database successfully"},
     .last = "Failed to connect to database:",
     .last_mentions = "DB_TLS is \"yes\": want true or false"},
    {.name = "DB_SERVER_PUBLIC_KEY names no file",
     .env = {{"DB_SERVER_PUBLIC_KEY", "/nonexistent/server.pem"}},
     .absent = {"Connected to database successfully"},
     .last = "Failed to connect to database:",
     .last_mentions = "cannot read the server's public key /nonexistent/server.pem"},
    {.name = "a page template missing",
     .drop_template = "quotes/index.html",
     .lines = {"Connected to database successfully"},
     .absent = {"Starting server on port"},
     .last = "Failed to initialize templates:"},
    {.name = "a page that does not parse",
     .page = "quotes/index.html",
     .page_text = "{{define \"content\"}}<p title=\"{{if .User}}\">{{end}}</p>",
     .lines = {"Connected to database successfully"},
     .absent = {"Starting server on port"},
     .last = "Failed to initialize templates:template: index.html:1:"},
    // An escaping error is the page's alone: start-up logs it and the other pages are served.
    {.name = "another page whose escaping cannot be decided",
     .page = "customers/show.html",
     .page_text = "{{define \"content\"}}<p title=\"{{if .User}}\">{{end}}</p>{{end}}",
     .lines = {"Connected to database successfully",
               "Page customers/show.html cannot be rendered: template: show.html:1: {{{{if}}}} branches end in "
               "different contexts",
               "Starting server on port {port}"}},
    {.name = "the quotes page whose escaping cannot be decided",
     .page = "quotes/index.html",
     .page_text = "{{define \"content\"}}\n<noscript></noscript>{{.User}}{{end}}",
     .lines =
         {"Page quotes/index.html cannot be rendered: template: index.html:2: an action inside or after <noscript>",
          "Starting server on port {port}"},
     .quotes_status = 500,
     .quotes_body = "template: index.html:2: an action inside or after <noscript>"},
    {.name = "port taken",
     .port_taken = true,
     .lines = {"Connected to database successfully", "Starting server on port {port}"},
     .last = "Failed to start server:"},
    {.name = ".env gives PORT when the environment lacks it",
     .env = {{"PORT", std::nullopt}},
     .dotenv = "# local settings\nexport PORT={other}\n",
     .lines = {"Connected to database successfully", "Starting server on port {other}"},
     .absent = {"No .env file found"},
     .serves_on = "{other}"},
    {.name = "the environment's PORT wins over .env",
     .dotenv = "PORT={other}\n",
     .lines = {"Starting server on port {port}"},
     .serves_on = "{port}"},
    {.name = "DB_HOST present but empty means localhost, whatever .env says",
     .env = {{"DB_HOST", ""}},
     .dotenv = "DB_HOST=db.invalid\n",
     .lines = {"Connected to database successfully", "Starting server on port {port}"}},
    {.name = ".env gives DB_NAME when the environment lacks it",
     .env = {{"DB_NAME", std::nullopt}},
     .dotenv = "DB_NAME={db}\n",
     .lines = {"Connected to database successfully"}},
    {.name = "a malformed .env applies none of its lines",
     .env = {{"DB_NAME", std::nullopt}},
     .dotenv = "this line has no separator\nDB_NAME={db}\n",
     .lines = {"No .env file found"},
     .absent = {"Connected to database successfully"},
     .last = "Failed to ping database:",
     .last_mentions = "'lumo'"},  // DB_NAME's default, not the value on the file's second line
    // Each line repeats the one before eight times: expanded in full, the last would take gigabytes.
    {.name = "a .env whose values grow exponentially applies nothing",
     .dotenv = "PORT={other}\nA=xxxxxxxx\nB=$A$A$A$A$A$A$A$A\nC=$B$B$B$B$B$B$B$B\nD=$C$C$C$C$C$C$C$C\n"
               "E=$D$D$D$D$D$D$D$D\nF=$E$E$E$E$E$E$E$E\nG=$F$F$F$F$F$F$F$F\nH=$G$G$G$G$G$G$G$G\n"
               "I=$H$H$H$H$H$H$H$H\nJ=$I$I$I$I$I$I$I$I\nK=$J$J$J$J$J$J$J$J\n",
     .lines = {"No .env file found", "Connected to database successfully", "Starting server on port {port}"}},
};

bool StartsWith(const std::string& line, const std::string& prefix) {
  // A log line is "YYYY/MM/DD hh:mm:ss " and the message.
  return line.size() >= 20 && line.compare(20, prefix.size(), prefix) == 0;
}

TEST(ServiceStartup, FatalExitsLogLinesAndDotenv) {
  tests::TestDatabase db;
  for (const StartCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const int port = FreePort();
    const int other = FreePort();
    auto fill = [&](const std::string& text) {
      return fmt::format(fmt::runtime(text), fmt::arg("port", port), fmt::arg("other", other),
                         fmt::arg("closed", FreePort()), fmt::arg("db", db.name()));
    };
    ServiceDir dir;
    if (c.dotenv) dir.WriteDotenv(fill(c.dotenv));
    if (c.drop_template) dir.DropTemplate(c.drop_template);
    if (c.page) dir.WriteTemplate(c.page, c.page_text);
    Environment env = BaseEnvironment(db, port);
    for (const auto& [key, value] : c.env) {
      if (value)
        env[key] = fill(*value);
      else
        env.erase(key);
    }
    std::optional<PortHolder> holder;
    if (c.port_taken) holder.emplace(port);

    ServiceProcess service(env, dir.path());
    if (c.last) {
      EXPECT_EQ(service.WaitExit(20s), 1);
    } else {
      const int serves_on = std::stoi(fill(c.serves_on));
      ASSERT_TRUE(service.WaitForLog(fmt::format("Starting server on port {}", serves_on)));
      std::optional<int> status;
      std::string body;
      for (int attempt = 0; attempt < 100 && status != c.quotes_status; ++attempt) {
        std::this_thread::sleep_for(50ms);
        auto res = platform::http::testing::Fetch(serves_on, "GET", "/go/quotes");
        if (res) status = res->status, body = res->body;
      }
      EXPECT_EQ(status, c.quotes_status) << "nothing serves the page on port " << serves_on;
      EXPECT_THAT(body, ::testing::HasSubstr(c.quotes_body));
      EXPECT_EQ(service.WaitExit(0ms), std::nullopt);
    }

    const std::vector<std::string> log = service.LogLines();
    const std::regex line_form(R"(\d{4}/(0[1-9]|1[0-2])/(0[1-9]|[12]\d|3[01]) ([01]\d|2[0-3]):[0-5]\d:[0-5]\d \S.*)");
    for (const std::string& line : log) EXPECT_TRUE(std::regex_match(line, line_form)) << line;
    auto next = log.begin();
    for (const std::string& want : c.lines) {
      next = std::find_if(next, log.end(), [&](const std::string& l) { return StartsWith(l, fill(want)); });
      EXPECT_NE(next, log.end()) << "no line, in order, beginning " << fill(want);
    }
    for (const std::string& unwanted : c.absent) {
      for (const std::string& line : log) EXPECT_FALSE(StartsWith(line, unwanted)) << line;
    }
    if (c.last) {
      ASSERT_FALSE(log.empty());
      EXPECT_TRUE(StartsWith(log.back(), c.last)) << log.back();
      EXPECT_THAT(log.back(), ::testing::HasSubstr(c.last_mentions));
    }
    if (c.last && !c.port_taken) {
      EXPECT_FALSE(platform::http::testing::Fetch(port, "GET", "/go/quotes")) << "it listened";
    }
  }
}

// A MySQL 8 server that wants the password itself (the full caching_sha2_password login), reached with
// neither TLS nor a pinned key: start-up fails, naming both ways out, and the password never went out.
TEST(ServiceStartup, AnUnprotectedFullCachingSha2LoginNamesTheWaysOut) {
  tests::TestDatabase db;
  tests::ScriptedMysqlPeer peer(tests::Greeting("caching_sha2_password", tests::kCapabilities),
                                {tests::Packet(2, tests::kPerformFullAuth)});
  ServiceDir dir;
  Environment env = BaseEnvironment(db, FreePort());
  env["DB_HOST"] = "127.0.0.1";
  env["DB_PORT"] = std::to_string(peer.port());
  env["DB_PASSWORD"] = "s3cret-Pa55word";
  ServiceProcess service(env, dir.path());
  EXPECT_EQ(service.WaitExit(20s), 1);
  const std::string received = peer.Stop();

  const std::vector<std::string> log = service.LogLines();
  ASSERT_FALSE(log.empty());
  EXPECT_TRUE(StartsWith(log.back(), "Failed to ping database:")) << log.back();
  EXPECT_THAT(log.back(), ::testing::HasSubstr(
                              "set DB_TLS=true, or DB_SERVER_PUBLIC_KEY to a file with the server's RSA public key"));
  EXPECT_THAT(log.back(), ::testing::Not(::testing::HasSubstr("s3cret-Pa55word")));
  EXPECT_EQ(tests::Payloads(received).size(), 1u) << "more than the handshake response went out";
  EXPECT_EQ(received.find("s3cret-Pa55word"), std::string::npos);
}

// ConnectsTo reports whether a TCP connection to `ip`:`port` is accepted.
bool ConnectsTo(const char* ip, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, ip, &addr.sin_addr);
  const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return connected;
}

// HTTP_ADDRESS keeps the port on one address: 127.0.0.2, which the loopback interface also answers for,
// reaches a service on every interface but not one on 127.0.0.1.
TEST(ServiceStartup, HttpAddressKeepsThePortToThatAddress) {
  tests::TestDatabase db;
  ServiceDir dir;
  for (const char* address : {"127.0.0.1", ""}) {
    SCOPED_TRACE(address);
    const int port = FreePort();
    Environment env = BaseEnvironment(db, port);
    env["HTTP_ADDRESS"] = address;
    ServiceProcess service(env, dir.path());
    ASSERT_TRUE(service.WaitForLog("Starting server on port " + std::to_string(port)));
    bool serving = false;
    for (int attempt = 0; attempt < 100 && !serving; ++attempt) {
      serving = ConnectsTo("127.0.0.1", port);
      if (!serving) std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(serving);
    EXPECT_EQ(ConnectsTo("127.0.0.2", port), *address == '\0');
  }
}

// NotifySocket stands in for systemd's notification socket: a datagram socket in a directory of its own.
class NotifySocket {
 public:
  NotifySocket() : dir_(std::filesystem::temp_directory_path() / ("lumo-notify-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(dir_);
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path().c_str(), sizeof addr.sun_path - 1);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  }
  ~NotifySocket() {
    ::close(fd_);
    std::filesystem::remove_all(dir_);
  }
  std::string path() const { return (dir_ / "notify").string(); }

  // Next gives the next datagram, or "(none)" when none comes within `timeout`.
  std::string Next(std::chrono::milliseconds timeout = 20s) const {
    pollfd p{.fd = fd_, .events = POLLIN, .revents = 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) return "(none)";
    char buf[256];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    return n < 0 ? "(error)" : std::string(buf, static_cast<std::size_t>(n));
  }

 private:
  std::filesystem::path dir_;
  int fd_ = -1;
};

// Under systemd the service says READY=1 once its port takes connections, feeds the watchdog at half its
// period, and says STOPPING=1 at a stop.
TEST(ServiceStartup, TellsTheServiceManagerWhenReadyAliveAndStopping) {
  tests::TestDatabase db;
  ServiceDir dir;
  NotifySocket notify;
  const int port = FreePort();
  Environment env = BaseEnvironment(db, port);
  env["NOTIFY_SOCKET"] = notify.path();
  env["WATCHDOG_USEC"] = "200000";
  ServiceProcess service(env, dir.path());
  ASSERT_EQ(notify.Next(), "READY=1") << service.Output();
  EXPECT_TRUE(ConnectsTo("127.0.0.1", port)) << "ready before the port takes connections";
  EXPECT_EQ(notify.Next(1s), "WATCHDOG=1");
  EXPECT_EQ(notify.Next(1s), "WATCHDOG=1");
  service.Signal(SIGTERM);
  std::string message;
  do message = notify.Next(5s);
  while (message == "WATCHDOG=1");
  EXPECT_EQ(message, "STOPPING=1");
  EXPECT_EQ(service.WaitExit(20s), 0);
}

// SIGTERM while a large PDF is on its way to a client: the listener closes at once, the answer arrives
// whole, and the process exits 0.
TEST(ServiceStop, ARequestInFlightGetsItsWholeAnswerAndNewConnectionsAreRefused) {
  tests::TestDatabase db;
  ServiceDir dir;
  std::filesystem::remove(dir.path() / "webroot");
  std::filesystem::create_directories(dir.path() / "webroot/pdf");
  const std::string pdf(16 << 20, 'p');  // more than the sockets between the two hold
  std::ofstream(dir.path() / "webroot/pdf/catalogue.pdf", std::ios::binary) << pdf;
  const int port = FreePort();
  ServiceProcess service(BaseEnvironment(db, port), dir.path());
  ASSERT_TRUE(service.WaitForLog("Starting server on port"));
  std::optional<platform::http::testing::ClientConnection> conn;
  for (int attempt = 0; attempt < 100 && !conn; ++attempt) {
    if (auto dialed = platform::http::testing::ClientConnection::Dial(port))
      conn.emplace(std::move(*dialed));
    else
      std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->Send("GET /go/pdf/catalogue.pdf HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(conn->AwaitAnswer());

  service.Signal(SIGTERM);
  bool refused = false;
  for (int attempt = 0; attempt < 100 && !refused; ++attempt) {
    refused = !platform::http::testing::ClientConnection::Dial(port).has_value();
    if (!refused) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(refused) << "the service still takes connections";
  auto answer = conn->Read();
  ASSERT_TRUE(answer.has_value()) << answer.error().message();
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body.size(), pdf.size());
  EXPECT_EQ(answer->body, pdf);
  EXPECT_EQ(service.WaitExit(20s), 0);
  EXPECT_TRUE(StartsWith(service.LogLines().back(), "Server stopped"));
}

}  // namespace
}  // namespace lumo::server::testing
