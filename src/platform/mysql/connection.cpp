#include "platform/mysql/connection.h"

#include <date/date.h>
#include <errmsg.h>
#include <mysqld_error.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/base/civil_time.h"
#include "platform/mysql/caching_sha2_auth.h"
#include "platform/mysql/canceller.h"

namespace platform::mysql {
namespace {

constexpr unsigned long kInitialTextBuffer = 256;
// The authentication methods a login may use. All answer the server's challenge with a proof; the full
// path of caching_sha2_password, which sends the password, is taken only where it is protected.
constexpr const char* kPasswordHidingAuth = "mysql_native_password,client_ed25519,caching_sha2_password";

Status InitLibraryOnce() {
  static const Status ready = [] {
    mysql_library_init(0, nullptr, nullptr);
    return RegisterCachingSha2Auth();
  }();
  return ready;
}

Error ClientError(unsigned code, const char* state, const char* text) {
  return Error(fmt::format("Error {} ({}): {}", code, state, text));
}

MYSQL_TIME ToMysqlTime(const Timestamp& t) {
  MYSQL_TIME mt{};
  mt.time_type = MYSQL_TIMESTAMP_DATETIME;
  if (t.IsZero()) return mt;  // sent as 0000-00-00 00:00:00
  const auto instant = t.instant();
  const auto day = date::floor<date::days>(instant);
  const date::year_month_day ymd{day};
  const date::hh_mm_ss hms{instant - day};
  mt.year = static_cast<unsigned>(static_cast<int>(ymd.year()));
  mt.month = static_cast<unsigned>(ymd.month());
  mt.day = static_cast<unsigned>(ymd.day());
  mt.hour = static_cast<unsigned>(hms.hours().count());
  mt.minute = static_cast<unsigned>(hms.minutes().count());
  mt.second = static_cast<unsigned>(hms.seconds().count());
  mt.second_part = static_cast<unsigned long>(hms.subseconds().count());
  return mt;
}

Timestamp FromMysqlTime(const MYSQL_TIME& mt) {
  if (mt.year == 0 && mt.month == 0 && mt.day == 0) return Timestamp();  // an all-zero date
  return CivilTime{.year = static_cast<int>(mt.year),
                   .month = static_cast<int>(mt.month),
                   .day = static_cast<int>(mt.day),
                   .hour = static_cast<int>(mt.hour),
                   .minute = static_cast<int>(mt.minute),
                   .second = static_cast<int>(mt.second),
                   .subsecond = std::chrono::microseconds{mt.second_part}}
      .ToUtc();
}

}  // namespace

bool IsConnectionLoss(unsigned code) {
  return code == CR_SERVER_GONE_ERROR || code == CR_SERVER_LOST || code == CR_CONNECTION_ERROR ||
         code == ER_CONNECTION_KILLED || code == CR_COMMANDS_OUT_OF_SYNC;
}

// ---- StatementCache ----

MYSQL_STMT* StatementCache::Take(std::string_view sql) {
  auto found = by_sql_.find(sql);
  if (found == by_sql_.end() || found->second->busy) return nullptr;
  entries_.splice(entries_.begin(), entries_, found->second);
  found->second->busy = true;
  return found->second->stmt;
}

bool StatementCache::Keep(std::string_view sql, MYSQL_STMT* stmt) {
  if (capacity_ == 0 || by_sql_.contains(sql)) return false;
  // Make room: the least recently used idle statements go first; busy ones are in use and stay.
  for (auto it = entries_.end(); entries_.size() >= capacity_ && it != entries_.begin();) {
    --it;
    if (it->busy) continue;
    by_sql_.erase(it->sql);
    mysql_stmt_close(it->stmt);
    it = entries_.erase(it);
  }
  if (entries_.size() >= capacity_) return false;
  entries_.push_front(Entry{std::string(sql), stmt, true});
  by_sql_.emplace(entries_.front().sql, entries_.begin());
  return true;
}

StatementCache::Entries::iterator StatementCache::Locate(MYSQL_STMT* stmt) {
  auto it = entries_.begin();
  while (it != entries_.end() && it->stmt != stmt) ++it;
  return it;
}

void StatementCache::Give(MYSQL_STMT* stmt) {
  if (auto it = Locate(stmt); it != entries_.end()) it->busy = false;
}

void StatementCache::Forget(MYSQL_STMT* stmt) {
  auto it = Locate(stmt);
  if (it == entries_.end()) return;
  by_sql_.erase(it->sql);
  mysql_stmt_close(it->stmt);
  entries_.erase(it);
}

void StatementCache::Disable() {
  capacity_ = 0;
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->busy) {
      ++it;
      continue;
    }
    by_sql_.erase(it->sql);
    mysql_stmt_close(it->stmt);
    it = entries_.erase(it);
  }
}

void StatementCache::Clear() {
  by_sql_.clear();
  for (Entry& e : entries_) mysql_stmt_close(e.stmt);
  entries_.clear();
}

// ---- Connection ----

Result<std::unique_ptr<Connection>> Connection::Open(const Config& config, Canceller* canceller,
                                                     std::chrono::seconds io_timeout) {
  if (auto ready = InitLibraryOnce(); !ready) return Fail(ready.error());
  MYSQL* m = mysql_init(nullptr);
  if (m == nullptr) return Fail("mysql: out of memory");
  const unsigned timeout = static_cast<unsigned>(config.connect_timeout.count());
  const unsigned protocol = MYSQL_PROTOCOL_TCP;  // "localhost" too goes over TCP, to the configured port
  const my_bool no = 0;
  mysql_options(m, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  mysql_options(m, MYSQL_OPT_PROTOCOL, &protocol);
  mysql_options(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  mysql_options(m, MYSQL_OPT_LOCAL_INFILE, &no);
  mysql_options(m, MYSQL_OPT_RECONNECT, &no);
  if (io_timeout.count() > 0) {
    const unsigned io = static_cast<unsigned>(io_timeout.count());
    mysql_options(m, MYSQL_OPT_READ_TIMEOUT, &io);
    mysql_options(m, MYSQL_OPT_WRITE_TIMEOUT, &io);
  }
  // Only methods that prove the password without sending it: a server (or whatever answers in its place)
  // that asks for the clear-text or PAM dialog method gets no password and the login fails.
  mysql_optionsv(m, MARIADB_OPT_RESTRICTED_AUTH, kPasswordHidingAuth);
  if (config.tls) {
    const my_bool yes = 1;
    mysql_options(m, MYSQL_OPT_SSL_ENFORCE, &yes);
    mysql_options(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &yes);
  }
  const unsigned port = static_cast<unsigned>(std::stoul(config.port));  // checked by Pool::Open
  const LoginScope login(config);
  if (mysql_real_connect(m, config.host.c_str(), config.user.c_str(), config.password.c_str(),
                         config.database.empty() ? nullptr : config.database.c_str(), port, nullptr, 0) == nullptr) {
    Error err = mysql_error(m) == ErrFullLoginUnprotected().message()
                    ? ErrFullLoginUnprotected()
                    : ClientError(mysql_errno(m), mysql_sqlstate(m), mysql_error(m));
    mysql_close(m);
    return Fail(std::move(err));
  }
  return std::unique_ptr<Connection>(new Connection(m, &config, canceller));
}

Connection::~Connection() {
  statements_.Clear();  // the statements go before the connection they live on
  mysql_close(mysql_);
}

Error Connection::LastError() const {
  return ClientError(mysql_errno(mysql_), mysql_sqlstate(mysql_), mysql_error(mysql_));
}

void Connection::RecordFailure() {
  if (IsConnectionLoss(mysql_errno(mysql_))) MarkBroken();
}

bool Connection::StillOpen() const {
  const my_socket fd = mysql_get_socket(mysql_);
  if (fd < 0) return false;
  char byte;
  const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

Status Connection::Ping() {
  if (mysql_ping(mysql_) != 0) {
    RecordFailure();
    lost_before_start_ = broken();
    return Fail(LastError());
  }
  return {};
}

Status Connection::RunText(std::string_view sql) {
  if (mysql_real_query(mysql_, sql.data(), sql.size()) != 0) {
    RecordFailure();
    return Fail(LastError());
  }
  do {
    if (MYSQL_RES* res = mysql_store_result(mysql_)) mysql_free_result(res);
  } while (mysql_next_result(mysql_) == 0);
  return {};
}

// ---- Statement ----

// Column is where the client leaves one column of each row; Advance reads it into the column's Cell.
struct Statement::Column {
  Cell::Kind kind = Cell::Kind::kBytes;
  std::int64_t integer = 0;
  double real = 0;
  MYSQL_TIME time{};
  std::string bytes;
  std::string whole;  // a text longer than `bytes`, fetched apart; its storage serves the next such text
  unsigned long length = 0;
  my_bool is_null = 0;
  my_bool error = 0;
};

Statement::Statement(Connection& conn, const Context& ctx) : conn_(conn), ctx_(ctx) {
  if (conn.canceller() == nullptr) return;
  ticket_ = std::make_shared<CancelTicket>(conn);
  kill_guard_ = ctx.OnDone([this] { conn_.canceller()->Cancel(ticket_); });
}

Statement::~Statement() {
  kill_guard_ = Context::Registration();  // no cancel may start once the statement ends
  const bool killed = ticket_ && ticket_->Finish();
  DropResult();
  Release();
  // A kill may have landed just as the statement ended; the server confirms with a ping that the
  // connection is idle and fit for the next statement, or the connection is closed rather than reused.
  if (killed && !conn_.broken() && !conn_.Ping()) conn_.MarkBroken();
}

void Statement::Release() {
  if (stmt_ == nullptr) return;
  MYSQL_STMT* stmt = std::exchange(stmt_, nullptr);
  if (!cached_) {
    mysql_stmt_close(stmt);
    return;
  }
  // Rows left unread are drained from the wire, so the next execution starts on a clean connection.
  if (!conn_.broken() && mysql_stmt_free_result(stmt) != 0 && IsConnectionLoss(mysql_stmt_errno(stmt))) {
    conn_.MarkBroken();
  }
  if (conn_.broken()) {
    conn_.statements().Forget(stmt);
  } else {
    conn_.statements().Give(stmt);
  }
}

Error Statement::StatementError() const {
  return ClientError(mysql_stmt_errno(stmt_), mysql_stmt_sqlstate(stmt_), mysql_stmt_error(stmt_));
}

Error Statement::Failure(const Error& client_error) const {
  if (auto err = ctx_.Err()) return *err;
  return client_error;
}

Result<std::unique_ptr<Statement>> Statement::Run(Connection& conn, const Context& ctx, std::string_view sql,
                                                  std::span<const Value> args) {
  conn.SetLostBeforeStart(false);
  if (auto err = ctx.Err()) return Fail(*err);
  std::unique_ptr<Statement> st(new Statement(conn, ctx));
  if (auto s = st->Prepare(sql); !s) return Fail(s.error());
  if (auto s = st->Execute(sql, args); !s) return Fail(s.error());
  return st;
}

Status Statement::Check(Connection& conn, const Context& ctx, std::string_view sql) {
  conn.SetLostBeforeStart(false);
  if (auto err = ctx.Err()) return Fail(*err);
  return Statement(conn, ctx).Prepare(sql);
}

Status Statement::Prepare(std::string_view sql) {
  StatementCache& cache = conn_.statements();
  if ((stmt_ = cache.Take(sql)) != nullptr) {
    cached_ = true;
    return {};
  }
  for (;;) {
    stmt_ = mysql_stmt_init(conn_.handle());
    if (stmt_ == nullptr) return Fail("mysql: out of memory");
    if (mysql_stmt_prepare(stmt_, sql.data(), sql.size()) == 0) break;
    const unsigned code = mysql_stmt_errno(stmt_);
    Error err = Failure(StatementError());
    mysql_stmt_close(std::exchange(stmt_, nullptr));
    // The server holds as many prepared statements as it allows: the ones this connection keeps give
    // their room back, and from now on it prepares, executes and closes each statement.
    if (code == ER_MAX_PREPARED_STMT_COUNT_REACHED && !cache.empty()) {
      cache.Disable();
      continue;
    }
    if (IsConnectionLoss(code)) {
      conn_.MarkBroken();
      conn_.SetLostBeforeStart(!ctx_.Done());  // preparing runs nothing, so another connection may retry
    }
    return Fail(std::move(err));
  }
  cached_ = cache.Keep(sql, stmt_);
  return {};
}

Status Statement::Execute(std::string_view sql, std::span<const Value> args) {
  auto stmt_failure = [&]() -> Status {
    if (IsConnectionLoss(mysql_stmt_errno(stmt_))) conn_.MarkBroken();
    return Fail(Failure(StatementError()));
  };
  const unsigned long want = mysql_stmt_param_count(stmt_);
  if (want != args.size()) {
    return Fail(fmt::format("sql: expected {} arguments, got {}", want, args.size()));
  }

  // Parameter storage must stay put until execution: one slot per argument.
  struct Slot {
    std::int64_t integer = 0;
    double real = 0;
    MYSQL_TIME time{};
  };
  std::vector<Slot> slots(args.size());
  std::vector<MYSQL_BIND> binds(args.size());
  for (std::size_t i = 0; i < args.size(); ++i) {
    MYSQL_BIND& b = binds[i];
    std::memset(&b, 0, sizeof b);
    Slot& slot = slots[i];
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, Null>) {
            b.buffer_type = MYSQL_TYPE_NULL;
          } else if constexpr (std::is_same_v<T, std::string>) {
            b.buffer_type = MYSQL_TYPE_STRING;
            b.buffer = const_cast<char*>(v.data());
            b.buffer_length = v.size();
          } else if constexpr (std::is_same_v<T, double>) {
            slot.real = v;
            b.buffer_type = MYSQL_TYPE_DOUBLE;
            b.buffer = &slot.real;
          } else if constexpr (std::is_same_v<T, Timestamp>) {
            slot.time = ToMysqlTime(v);
            b.buffer_type = MYSQL_TYPE_DATETIME;
            b.buffer = &slot.time;
          } else {
            // Integers and booleans: sent with the width of their kind.
            slot.integer = static_cast<std::int64_t>(v);
            b.buffer = &slot.integer;  // little-endian: the low bytes come first for narrower kinds
            b.is_unsigned = std::is_same_v<T, std::uint64_t>;
            if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::int8_t>) {
              b.buffer_type = MYSQL_TYPE_TINY;
            } else if constexpr (std::is_same_v<T, std::int32_t>) {
              b.buffer_type = MYSQL_TYPE_LONG;
            } else {
              b.buffer_type = MYSQL_TYPE_LONGLONG;
            }
          }
        },
        args[i]);
  }
  // A kept statement is prepared afresh and run once more when the server asks for that (the objects it
  // reads changed), or when its result no longer has the columns it had when it was prepared (its table
  // was altered; the execution only read).
  auto stale = [&] {
    const unsigned code = mysql_stmt_errno(stmt_);
    return cached_ && (code == ER_NEED_REPREPARE || code == CR_NEW_STMT_METADATA);
  };
  for (bool again = true;; again = false) {
    if (!binds.empty() && mysql_stmt_bind_param(stmt_, binds.data()) != 0) return stmt_failure();
    if (mysql_stmt_execute(stmt_) == 0) {
      auto bound = BindResult();
      if (bound || !again || !stale()) return bound;
      DropResult();
    } else if (!again || !stale()) {
      return stmt_failure();
    }
    conn_.statements().Forget(std::exchange(stmt_, nullptr));
    if (auto s = Prepare(sql); !s) return s;
  }
}

void Statement::DropResult() {
  if (meta_ != nullptr) mysql_free_result(std::exchange(meta_, nullptr));
  columns_.clear();
  cells_.clear();
  result_binds_.clear();
  names_.clear();
}

Status Statement::BindResult() {
  meta_ = mysql_stmt_result_metadata(stmt_);
  if (meta_ == nullptr) return {};  // a statement without a result set
  const unsigned n = mysql_num_fields(meta_);
  const MYSQL_FIELD* fields = mysql_fetch_fields(meta_);
  columns_.resize(n);
  cells_.resize(n);
  result_binds_.resize(n);
  names_.reserve(n);
  for (unsigned i = 0; i < n; ++i) {
    const MYSQL_FIELD& f = fields[i];
    names_.emplace_back(f.name, f.name_length);
    Column& c = columns_[i];
    MYSQL_BIND& b = result_binds_[i];
    std::memset(&b, 0, sizeof b);
    b.is_null = &c.is_null;
    b.length = &c.length;
    b.error = &c.error;
    switch (f.type) {
      case MYSQL_TYPE_TINY:
      case MYSQL_TYPE_SHORT:
      case MYSQL_TYPE_LONG:
      case MYSQL_TYPE_INT24:
      case MYSQL_TYPE_LONGLONG:
      case MYSQL_TYPE_YEAR:
        c.kind = (f.flags & UNSIGNED_FLAG) != 0 ? Cell::Kind::kUnsigned : Cell::Kind::kSigned;
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = &c.integer;
        b.is_unsigned = (f.flags & UNSIGNED_FLAG) != 0;
        break;
      case MYSQL_TYPE_FLOAT:
      case MYSQL_TYPE_DOUBLE:
        c.kind = Cell::Kind::kDouble;
        b.buffer_type = MYSQL_TYPE_DOUBLE;
        b.buffer = &c.real;
        break;
      case MYSQL_TYPE_DATE:
      case MYSQL_TYPE_NEWDATE:
      case MYSQL_TYPE_DATETIME:
      case MYSQL_TYPE_TIMESTAMP:
        c.kind = Cell::Kind::kTime;
        b.buffer_type = MYSQL_TYPE_DATETIME;
        b.buffer = &c.time;
        break;
      default:
        c.kind = Cell::Kind::kBytes;
        c.bytes.resize(kInitialTextBuffer);
        b.buffer_type = MYSQL_TYPE_STRING;
        b.buffer = c.bytes.data();
        b.buffer_length = c.bytes.size();
        break;
    }
  }
  if (mysql_stmt_bind_result(stmt_, result_binds_.data()) != 0) {
    return Fail(Failure(ClientError(mysql_stmt_errno(stmt_), mysql_stmt_sqlstate(stmt_), mysql_stmt_error(stmt_))));
  }
  return {};
}

ExecResult Statement::exec_result() const {
  return ExecResult{static_cast<std::int64_t>(mysql_stmt_insert_id(stmt_)),
                    static_cast<std::int64_t>(mysql_stmt_affected_rows(stmt_))};
}

Result<bool> Statement::Advance() {
  if (meta_ == nullptr) return false;
  // A caller whose context ended gets no more rows, though the statement may still deliver them.
  if (auto err = ctx_.Err()) return Fail(*err);
  const int rc = mysql_stmt_fetch(stmt_);
  if (rc == MYSQL_NO_DATA) return false;
  if (rc == 1) {
    const unsigned code = mysql_stmt_errno(stmt_);
    if (IsConnectionLoss(code)) conn_.MarkBroken();
    return Fail(Failure(ClientError(code, mysql_stmt_sqlstate(stmt_), mysql_stmt_error(stmt_))));
  }
  for (unsigned i = 0; i < columns_.size(); ++i) {
    Column& c = columns_[i];
    Cell& cell = cells_[i];
    cell.kind = c.is_null ? Cell::Kind::kNull : c.kind;
    switch (cell.kind) {
      case Cell::Kind::kNull:
        break;
      case Cell::Kind::kSigned:
      case Cell::Kind::kUnsigned:
        cell.integer = c.integer;
        break;
      case Cell::Kind::kDouble:
        cell.real = c.real;
        break;
      case Cell::Kind::kTime:
        cell.time = FromMysqlTime(c.time);
        break;
      case Cell::Kind::kBytes:
        if (c.length <= c.bytes.size()) {
          cell.bytes = std::string_view(c.bytes.data(), c.length);
          break;
        }
        // Longer than the buffer: the whole value is fetched apart.
        c.whole.resize(c.length);
        MYSQL_BIND b{};
        b.buffer_type = MYSQL_TYPE_STRING;
        b.buffer = c.whole.data();
        b.buffer_length = c.whole.size();
        if (mysql_stmt_fetch_column(stmt_, &b, i, 0) != 0) {
          return Fail(
              Failure(ClientError(mysql_stmt_errno(stmt_), mysql_stmt_sqlstate(stmt_), mysql_stmt_error(stmt_))));
        }
        cell.bytes = c.whole;
        break;
    }
  }
  return true;
}

// ---- cursors ----

bool StatementCursor::Next() {
  if (!stmt_ || err_) return false;
  auto more = stmt_->Advance();
  if (!more) {
    err_ = more.error();
    return false;
  }
  if (!*more) (void)Close();  // every row is read; a failed close cannot change them
  return *more;
}

Status StatementCursor::Close() {
  stmt_.reset();   // drains what is left of the result and closes the statement
  lease_.reset();  // then the connection goes back
  return {};
}

Row FirstRow(Result<std::unique_ptr<Statement>> stmt) {
  if (!stmt) return Row(stmt.error());
  auto found = (*stmt)->Advance();
  if (!found) return Row(found.error());
  std::vector<Value> values;
  if (*found) {
    values.reserve((*stmt)->cells().size());
    for (const Cell& cell : (*stmt)->cells()) values.push_back(cell.ToValue());
  }
  return Row(std::move(values), (*stmt)->column_names(), *found);
}

}  // namespace platform::mysql
