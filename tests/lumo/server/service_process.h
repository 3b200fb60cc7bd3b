// Running the real lumo-server binary from a test: a working directory laid out like an installation, the
// process itself with its standard output and log captured, and a little glue for the real peers around it.
//
// ServiceDir is a fresh temporary directory holding what the service reads from its working directory:
// `templates`, `static` and `webroot` link to the source tree (or `templates` is a copy lacking one file),
// and an optional `.env`. ServiceProcess starts the binary there with exactly the environment it is given,
// and kills it (SIGKILL) and reaps it when it goes out of scope, so that a failed assertion never leaves a
// service running; the kernel kills it as well should the test process itself die.
//
//   ServiceDir dir;
//   dir.WriteDotenv("PORT=9091\n");
//   ServiceProcess service(BaseEnvironment(db, port), dir.path());
//   ASSERT_TRUE(service.WaitForLog("Starting server on port 9091"));
//   ASSERT_EQ(service.WaitExit(std::chrono::seconds(5)), std::nullopt);  // still serving
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/test_database.h"

namespace lumo::server::testing {

using Environment = std::map<std::string, std::string>;

// FreePort gives a TCP port on which nothing listens at the moment of the call.
int FreePort();

// BaseEnvironment is what a service on `db` serving on `port` needs: the five DB_* variables, PORT, and an
// SMTP peer at 127.0.0.1:`smtp_port` (0: a port that refuses connections).
Environment BaseEnvironment(const tests::TestDatabase& db, int port, std::int64_t smtp_port = 0);

class ServiceDir {
 public:
  ServiceDir();
  ~ServiceDir();
  ServiceDir(const ServiceDir&) = delete;
  ServiceDir& operator=(const ServiceDir&) = delete;

  const std::filesystem::path& path() const { return dir_; }
  void WriteDotenv(std::string_view content) const;
  // DropTemplate replaces the `templates` link by a copy of the tree without `relative`.
  void DropTemplate(std::string_view relative) const;
  // WriteTemplate replaces the `templates` link by a copy of the tree where `relative` holds `text`.
  void WriteTemplate(std::string_view relative, std::string_view text) const;

 private:
  void CopyTemplates() const;
  std::filesystem::path dir_;
};

class ServiceProcess {
 public:
  // `args` follow the program name; `binary` empty: the lumo-server of this build.
  ServiceProcess(const Environment& env, const std::filesystem::path& working_dir,
                 const std::vector<std::string>& args = {}, std::filesystem::path binary = {});
  ~ServiceProcess();
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  // WaitForOutput waits until standard output holds `text` at least `times` times.
  bool WaitForOutput(std::string_view text, int times = 1,
                     std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // WaitForLog waits until the log (standard error) holds `text`.
  bool WaitForLog(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // WaitExit gives the exit status once the process has ended, or nothing when it still runs after `timeout`;
  // a process ended by a signal gives 128 + the signal's number.
  std::optional<int> WaitExit(std::chrono::milliseconds timeout);
  void Signal(int signal) const;

  std::string Output() const;
  std::vector<std::string> LogLines() const;

 private:
  void Read(int out_fd, int err_fd);
  bool WaitFor(std::string ServiceProcess::*stream, std::string_view text, int times,
               std::chrono::milliseconds timeout);

  pid_t pid_ = -1;
  std::optional<int> status_;
  mutable std::mutex mu_;
  std::condition_variable grew_;
  std::string out_;
  std::string err_;
  std::thread reader_;
};

// Lines splits captured output into its lines.
std::vector<std::string> Lines(const std::string& text);

// Count gives how often `text` occurs in `haystack`.
int Count(std::string_view haystack, std::string_view text);

// CheckMessages runs the Python checker `script` (a path in the source tree) over files (messages, a
// metrics exposition) and gives the lines it prints; a checker that fails fails the test.
std::vector<std::string> CheckMessages(std::string_view script, const std::vector<std::filesystem::path>& files);

}  // namespace lumo::server::testing
