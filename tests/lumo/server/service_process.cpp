/*
 * Runs the service binary as a child process and lets tests wait for its output, signal it and
 * collect its exit status. A reader thread moves both output pipes into out_ and err_ under mu_
 * and wakes waiters through grew_. WaitExit stores the status in status_ once the child is reaped,
 * and from then on nothing signals or waits for that pid. ServiceDir supplies a scratch working
 * directory, and the free functions pick ports, build the environment and split or check text.
 */
#include "service_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace lumo::server::testing {
namespace fs = std::filesystem;

// Binding to port 0 makes the kernel choose a free port, which getsockname then reads back. The
// socket is closed before returning, so nothing reserves the port afterwards. Failure is recorded
// in the test and gives 0.
int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  close(fd);
  if (port == 0) ADD_FAILURE() << "no free port";
  return port;
}

// This map becomes the child's whole environment, since execve passes on nothing from the test
// process. An smtp_port of 0 is replaced by a port just found free.
Environment BaseEnvironment(const tests::TestDatabase& db, int port, std::int64_t smtp_port) {
  return {
      {"DB_HOST", db.server().host},
      {"DB_PORT", std::to_string(db.server().port)},
      {"DB_USER", db.server().user},
      {"DB_PASSWORD", db.server().password},
      {"DB_NAME", db.name()},
      {"PORT", std::to_string(port)},
      {"SMTP_HOST", "127.0.0.1"},
      {"SMTP_PORT", std::to_string(smtp_port == 0 ? FreePort() : smtp_port)},
      {"SMTP_FROM", "quotes@lumo.example"},
  };
}

ServiceDir::ServiceDir() {
  std::string pattern = (fs::temp_directory_path() / "lumo-service-XXXXXX").string();
  // mkdtemp fills in the X's in place, so the pattern holds the real name only after the call.
  if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
  dir_ = pattern;
  for (const char* tree : {"templates", "static", "webroot"}) {
    fs::create_directory_symlink(tests::SourcePath(tree), dir_ / tree);
  }
}

ServiceDir::~ServiceDir() {
  // The error_code overload keeps the destructor from throwing, and remove_all deletes the links
  // without following them into the source tree.
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

void ServiceDir::WriteDotenv(std::string_view content) const {
  std::ofstream(dir_ / ".env", std::ios::binary) << content;
}

// Swaps the link for a real copy; fs::remove takes away the link, not its target. It throws on a
// directory with content, so call only one of CopyTemplates, DropTemplate and WriteTemplate, once
// for each ServiceDir.
void ServiceDir::CopyTemplates() const {
  fs::remove(dir_ / "templates");
  fs::copy(tests::SourcePath("templates"), dir_ / "templates", fs::copy_options::recursive);
}

void ServiceDir::DropTemplate(std::string_view relative) const {
  CopyTemplates();
  if (!fs::remove(dir_ / "templates" / relative)) ADD_FAILURE() << "no template " << relative;
}

void ServiceDir::WriteTemplate(std::string_view relative, std::string_view text) const {
  // Without the copy, the write would go through the link into the source tree.
  CopyTemplates();
  std::ofstream(dir_ / "templates" / relative, std::ios::trunc) << text;
}

ServiceProcess::ServiceProcess(const Environment& env, const fs::path& working_dir,
                               const std::vector<std::string>& args, fs::path binary_path) {
  std::vector<std::string> entries;
  for (const auto& [key, value] : env) entries.push_back(key + "=" + value);
  // Filled only once entries is complete, because a growing vector moves its strings and would
  // leave these pointers dangling.
  std::vector<char*> envp;
  for (std::string& e : entries) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string binary = binary_path.empty() ? LUMO_SERVER_BINARY : binary_path.string();
  if (access(binary.c_str(), X_OK) != 0) ADD_FAILURE() << binary << " cannot be run";
  std::vector<std::string> arg_texts = args;
  std::vector<char*> argv = {binary.data()};
  for (std::string& a : arg_texts) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Close-on-exec drops the child's original pipe ends at execve, while the dup2 copies stay open
  // as its stdout and stderr.
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return;
  }
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    // The service must not outlive a test process that crashes or is killed.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no death signal would come; a changed parent id
    // reveals that.
    if (getppid() != parent) _exit(127);
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    if (chdir(working_dir.c_str()) != 0) _exit(127);
    execve(argv[0], argv.data(), envp.data());
    // Reached only when execve fails. _exit skips the exit handlers and buffered output copied
    // from the test process.
    _exit(127);
  }
  // While the parent held a write end, the reader would never see end of file and joining it would
  // hang.
  close(out[1]);
  close(err[1]);
  if (pid_ < 0) {
    ADD_FAILURE() << "fork failed";
    close(out[0]);
    close(err[0]);
    return;
  }
  reader_ = std::thread([this, o = out[0], e = err[0]] { Read(o, e); });
}

ServiceProcess::~ServiceProcess() {
  if (pid_ > 0 && !status_) {
    // Killing the child also closes its pipe ends, which lets the reader finish and the join
    // return.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (reader_.joinable()) reader_.join();
}

// Polls both pipes together, so neither can fill up and block the service while the other is read.
void ServiceProcess::Read(int out_fd, int err_fd) {
  std::array<pollfd, 2> fds = {pollfd{out_fd, POLLIN, 0}, pollfd{err_fd, POLLIN, 0}};
  std::array<std::string*, 2> sinks = {&out_, &err_};
  std::array<char, 4096> buf;
  int open = 2;
  while (open > 0) {
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = read(fds[i].fd, buf.data(), buf.size());
      if (n <= 0) {
        close(fds[i].fd);
        // poll skips negative descriptors, so the other stream is still served.
        fds[i].fd = -1;
        --open;
        continue;
      }
      std::lock_guard lock(mu_);
      sinks[i]->append(buf.data(), static_cast<std::size_t>(n));
      grew_.notify_all();
    }
  }
}

bool ServiceProcess::WaitFor(std::string ServiceProcess::*stream, std::string_view text, int times,
                             std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  // Counts over all text so far, so output from before the call qualifies, as does text split
  // between two reads.
  return grew_.wait_for(lock, timeout, [&] { return Count(this->*stream, text) >= times; });
}

bool ServiceProcess::WaitForOutput(std::string_view text, int times, std::chrono::milliseconds timeout) {
  return WaitFor(&ServiceProcess::out_, text, times, timeout);
}

bool ServiceProcess::WaitForLog(std::string_view text, std::chrono::milliseconds timeout) {
  return WaitFor(&ServiceProcess::err_, text, 1, timeout);
}

// Polls every 20 ms and checks at least once, even with a zero timeout. A process still running
// gives nullopt; one ended by a signal gives 128 plus its number, so SIGKILL (9) gives 137. Later
// calls return the stored status.
std::optional<int> ServiceProcess::WaitExit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!status_ && pid_ > 0) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Whatever the process wrote before it ended is read to the end before the caller looks at it.
  if (status_ && reader_.joinable()) reader_.join();
  return status_;
}

void ServiceProcess::Signal(int signal) const {
  // A reaped pid may belong to another process, so it is left alone.
  if (pid_ > 0 && !status_) kill(pid_, signal);
}

std::string ServiceProcess::Output() const {
  std::lock_guard lock(mu_);
  return out_;
}

std::vector<std::string> ServiceProcess::LogLines() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> lines;
  std::istringstream in(err_);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A final newline adds no empty line: "a\nb\n" gives two entries.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

int Count(std::string_view haystack, std::string_view text) {
  int n = 0;
  // Moves on by one character, so overlapping matches count: "aa" is found twice in "aaa".
  for (std::size_t at = haystack.find(text); at != std::string_view::npos; at = haystack.find(text, at + 1)) ++n;
  return n;
}

std::vector<std::string> CheckMessages(std::string_view script, const std::vector<fs::path>& files) {
  // Debian's interpreter, which has the Debian packages' modules, whatever else is first on the PATH.
  std::string command = "/usr/bin/python3 " + tests::SourcePath(script);
  for (const fs::path& f : files) command += " '" + f.string() + "'";
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {"popen failed"};
  char buf[4096];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  // A failing script fails the test, but its output is still returned.
  if (pclose(pipe) != 0) ADD_FAILURE() << script << " failed: " << out;
  return Lines(out);
}

}  // namespace lumo::server::testing
