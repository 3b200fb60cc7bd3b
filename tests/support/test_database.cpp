/*
 * Gives each test its own MariaDB database and plain client calls to fill and inspect it. Every
 * operation opens a new connection through Connect, which takes its address from TestServer, and
 * closes it on return, so session state such as variables, temporary tables or an open transaction
 * does not carry over from one call to the next. The database name is the only state a
 * TestDatabase holds.
 */
#include "tests/support/test_database.h"

#include <gtest/gtest.h>
#include <mysql.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

namespace tests {
namespace {

// Checks that the file opens before ReadServerInfo gets it, because that function only records a
// failure and returns empty fields, while nothing here can go on without a server.
ServerInfo LoadServerInfo() {
  const char* path = std::getenv("LUMO_TEST_DB_FILE");
  if (path == nullptr) {
    ADD_FAILURE() << "LUMO_TEST_DB_FILE is not set: run database tests through ctest";
    std::abort();
  }
  if (!std::ifstream(path)) {
    ADD_FAILURE() << "cannot read " << path << ": is the test MariaDB server running?";
    std::abort();
  }
  return ReadServerInfo(path);
}

struct MysqlCloser {
  void operator()(MYSQL* m) const { mysql_close(m); }
};
using Connection = std::unique_ptr<MYSQL, MysqlCloser>;

// An empty `database` connects with no default database, which is needed to create or drop one.
// Multi-statement mode lets RunAll send a whole script in one call.
Connection Connect(const std::string& database) {
  const ServerInfo& s = TestServer();
  MYSQL* m = mysql_init(nullptr);
  if (mysql_real_connect(m, s.host.c_str(), s.user.c_str(), s.password.c_str(),
                         database.empty() ? nullptr : database.c_str(), s.port, nullptr,
                         CLIENT_MULTI_STATEMENTS) == nullptr) {
    // The error text belongs to the handle, so it is read before mysql_close.
    ADD_FAILURE() << "cannot connect to the test server: " << mysql_error(m);
    mysql_close(m);
    std::abort();
  }
  return Connection(m);
}

void RunAll(MYSQL* m, std::string_view sql) {
  if (mysql_real_query(m, sql.data(), sql.size()) != 0) {
    ADD_FAILURE() << "SQL failed: " << mysql_error(m) << "\n" << sql;
    return;
  }
  // Each statement's result must be fetched and freed before the connection takes another command.
  // Statements without rows give a null result.
  do {
    if (MYSQL_RES* res = mysql_store_result(m)) mysql_free_result(res);
  } while (mysql_next_result(m) == 0);
  // The loop ends both when no results are left and when a later statement fails; only the error
  // number tells these apart.
  if (mysql_errno(m) != 0) ADD_FAILURE() << "SQL failed: " << mysql_error(m) << "\n" << sql;
}

}  // namespace

ServerInfo ReadServerInfo(const std::string& path) {
  std::ifstream in(path);
  if (!in) ADD_FAILURE() << "cannot read " << path;
  std::map<std::string, std::string> values;
  for (std::string line; std::getline(in, line);) {
    // Splits at the first equals sign, so "password=a=b" gives "a=b". Lines without one are
    // skipped, and a repeated key keeps its last value.
    if (auto eq = line.find('='); eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  ServerInfo info;
  info.host = values["host"];
  info.port = values["port"].empty() ? 0 : static_cast<unsigned>(std::stoul(values["port"]));
  info.socket = values["socket"];
  info.user = values["user"];
  info.password = values["password"];
  info.datadir = values["datadir"];
  return info;
}

const ServerInfo& TestServer() {
  static const ServerInfo info = LoadServerInfo();
  return info;
}

std::string SourcePath(std::string_view relative) { return std::string(LUMO_SOURCE_DIR) + "/" + std::string(relative); }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << path;
    return {};
  }
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TestDatabase::TestDatabase(std::string_view schema_file) {
  static std::atomic<int> counter{0};
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string suite = info != nullptr ? info->test_suite_name() : "db";
  for (char& c : suite) {
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  // Suite "Pool/Retry" in process 4242 gives "t_Pool_Retry_4242_0", then "_1" for the next
  // database. Cutting the suite to 30 characters keeps the name below the server's limit of 64.
  name_ = "t_" + suite.substr(0, 30) + "_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
  Connection root = Connect("");
  // Process numbers come round again, so a database left by a run that crashed may have this name;
  // it is dropped first.
  RunAll(root.get(), "DROP DATABASE IF EXISTS `" + name_ + "`; CREATE DATABASE `" + name_ + "`");
  if (!schema_file.empty()) ExecFile(schema_file);
}

TestDatabase::~TestDatabase() {
  Connection root = Connect("");
  RunAll(root.get(), "DROP DATABASE IF EXISTS `" + name_ + "`");
}

void TestDatabase::Exec(std::string_view sql) const {
  Connection c = Connect(name_);
  RunAll(c.get(), sql);
}

void TestDatabase::ExecFile(std::string_view path) const { Exec(ReadFile(SourcePath(path))); }

// No row, or a statement without a result, gives an empty string, just like an empty value. The
// column's length is passed on so that zero bytes inside it survive.
std::string TestDatabase::Scalar(std::string_view sql) const {
  Connection c = Connect(name_);
  if (mysql_real_query(c.get(), sql.data(), sql.size()) != 0) {
    ADD_FAILURE() << "SQL failed: " << mysql_error(c.get()) << "\n" << sql;
    return {};
  }
  std::unique_ptr<MYSQL_RES, decltype(&mysql_free_result)> res(mysql_store_result(c.get()), mysql_free_result);
  if (!res) return {};
  MYSQL_ROW row = mysql_fetch_row(res.get());
  if (row == nullptr) return {};
  return row[0] == nullptr ? "NULL" : std::string(row[0], mysql_fetch_lengths(res.get())[0]);
}

platform::Result<TestDatabase::StatementShape> TestDatabase::Prepare(std::string_view sql) const {
  Connection c = Connect(name_);
  // Declared after the connection so that it is closed first.
  std::unique_ptr<MYSQL_STMT, decltype(&mysql_stmt_close)> stmt(mysql_stmt_init(c.get()), mysql_stmt_close);
  if (mysql_stmt_prepare(stmt.get(), sql.data(), sql.size()) != 0) {
    return platform::Fail(mysql_stmt_error(stmt.get()));
  }
  StatementShape shape;
  shape.placeholders = mysql_stmt_param_count(stmt.get());
  std::unique_ptr<MYSQL_RES, decltype(&mysql_free_result)> meta(mysql_stmt_result_metadata(stmt.get()),
                                                                mysql_free_result);
  // Statements that return no rows have no metadata, which leaves `columns` empty.
  if (meta) {
    const MYSQL_FIELD* fields = mysql_fetch_fields(meta.get());
    for (unsigned i = 0; i < mysql_num_fields(meta.get()); ++i) shape.columns.emplace_back(fields[i].name);
  }
  return shape;
}

}  // namespace tests
