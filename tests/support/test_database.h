// TestDatabase: a fresh database on the private test server, loaded from db/schema.sql.
//
// Database tests are registered with `lumo_test(... DATABASE)`; CTest then starts the private MariaDB
// server first and tells the test where it is through LUMO_TEST_DB_FILE. Each TestDatabase is a new,
// uniquely named database that is dropped again when the object goes away:
//
//   TEST(Customers, RoundTrip) {
//     tests::TestDatabase db;                 // schema loaded, tables empty
//     db.Exec("INSERT INTO countries (name) VALUES ('Australia')");
//     auto pool = tests::OpenPool(db);        // the service's own client (test_pool.h)
//   }
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"

namespace tests {

// ServerInfo says how to reach the private test server.
struct ServerInfo {
  std::string host;
  unsigned port = 0;
  std::string socket;
  std::string user;
  std::string password;
  std::string datadir;
};

// TestServer reads the server's address from the file that the fixture wrote; it fails the test (and
// aborts it) when the file is missing.
const ServerInfo& TestServer();
// ReadServerInfo reads the "key=value" file in which a private server started by
// tests/support/mariadb_server says how to reach it.
ServerInfo ReadServerInfo(const std::string& path);

class TestDatabase {
 public:
  // Creates the database and loads `schema_file` (relative to the source tree) into it.
  explicit TestDatabase(std::string_view schema_file = "db/schema.sql");
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  const std::string& name() const { return name_; }
  const ServerInfo& server() const { return TestServer(); }

  // Exec runs SQL (several statements allowed) with the plain client; it fails the test on error.
  void Exec(std::string_view sql) const;
  // Scalar runs a query and gives the first column of its first row as text ("NULL" for NULL).
  std::string Scalar(std::string_view sql) const;
  // ExecFile runs a file of SQL statements, a path relative to the source tree.
  void ExecFile(std::string_view path) const;

  // StatementShape is what the server makes of a statement it prepares.
  struct StatementShape {
    std::size_t placeholders = 0;
    std::vector<std::string> columns;  // names or aliases of the result columns; none for a write
  };
  // Prepare prepares `sql` on the server without running it; the error is the server's.
  platform::Result<StatementShape> Prepare(std::string_view sql) const;

 private:
  std::string name_;
};

// SourcePath gives the absolute path of a file of the source tree.
std::string SourcePath(std::string_view relative);
// ReadFile gives a whole file's bytes; it fails the test when the file cannot be read.
std::string ReadFile(const std::string& path);

}  // namespace tests
