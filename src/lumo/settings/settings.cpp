/*
 * Turns the text of environment variables into the typed settings of each component. A public
 * reader such as ReadMail hands one table row per field to TextOf, Number, Seconds, Addresses or
 * Switch; these fetch the text through the caller's Lookup and apply the row's default and rule.
 * Numeric text passes through NumberIn, which picks the parser by rule. Nothing is cached here, so
 * every read asks the Lookup again, and the .env file has to be merged before a reader runs. The
 * only shared state is the constant table.
 */
#include "lumo/settings/settings.h"

#include <charconv>
#include <cstdlib>
#include <optional>

#include "platform/base/text.h"
#include "platform/dotenv/dotenv.h"

namespace lumo::settings {
namespace {

constexpr Variable kDbHost{"DB_HOST", "localhost", Rule::kText, 0, "MySQL/MariaDB server host"};
// A port under kText is passed on as written; no number check happens here.
constexpr Variable kDbPort{"DB_PORT", "3306", Rule::kText, 0, "its TCP port"};
constexpr Variable kDbUser{"DB_USER", "lumo", Rule::kText, 0, "database user"};
constexpr Variable kDbPassword{"DB_PASSWORD", "", Rule::kText, 0, "that user's password"};
constexpr Variable kDbName{"DB_NAME", "lumo", Rule::kText, 0, "the database holding the sales schema"};
// Zero is outside kCount, so "0" does not mean no grace: it gives 250, as does "60001".
constexpr Variable kDbCancelGraceMs{"DB_CANCEL_GRACE_MS", "250", Rule::kCount, 60'000,
                                    "milliseconds a statement whose caller gave up"};
constexpr Variable kDbTls{"DB_TLS", "false", Rule::kSwitch, 0, "`true` (or `1`) encrypts the database connection"};
constexpr Variable kDbServerPublicKey{"DB_SERVER_PUBLIC_KEY", "", Rule::kText, 0,
                                      "a file with the database server's RSA public key"};
constexpr Variable kPort{"PORT", "8080", Rule::kText, 0, "HTTP port"};
constexpr Variable kHttpAddress{"HTTP_ADDRESS", "", Rule::kText, 0, "the address the HTTP port listens on"};
constexpr Variable kMetricsAddress{"METRICS_ADDRESS", "", Rule::kText, 0,
                                   "host:port of a second listener for `/metrics` and `/healthz`"};
// The limit is one day, 86400 seconds. A longer time is not cut down to it: "86401" gives the
// default 30.
constexpr Variable kStopTimeout{
    "STOP_TIMEOUT", "30", Rule::kSeconds, 24 * 3600,
    "seconds a stop (SIGTERM or SIGINT) allows requests in flight and a letter being sent to finish"};
constexpr Variable kSmtpHost{"SMTP_HOST", "", Rule::kText, 0, "mail server host"};
// NumberIn ignores `max` for kSignedInt, so the 0 here is no limit; "-1" and "70000" both come
// through as numbers.
constexpr Variable kSmtpPort{"SMTP_PORT", "25", Rule::kSignedInt, 0, "mail server port"};
constexpr Variable kSmtpUser{"SMTP_USER", "", Rule::kText, 0, "login"};
constexpr Variable kSmtpPass{"SMTP_PASS", "", Rule::kText, 0, "login"};
constexpr Variable kSmtpFrom{"SMTP_FROM", "", Rule::kText, 0, "sender address"};
// An empty value cannot switch the copies off, because empty, blank or comma-only text gives this
// default list.
constexpr Variable kSmtpBcc{"SMTP_BCC", "quotes-copy@example.com, sales-archive@example.com", Rule::kAddresses, 0,
                            "the business's internal mailboxes that receive a blind copy of every letter"};
constexpr Variable kSmtpConnectTimeout{"SMTP_CONNECT_TIMEOUT", "30", Rule::kSeconds, 24 * 3600,
                                       "seconds allowed for connecting and the TLS handshake"};
constexpr Variable kSmtpReplyTimeout{"SMTP_REPLY_TIMEOUT", "300", Rule::kSeconds, 24 * 3600,
                                     "seconds allowed for each SMTP reply"};
constexpr Variable kSmtpDataTimeout{"SMTP_DATA_TIMEOUT", "600", Rule::kSeconds, 24 * 3600,
                                    "seconds allowed for sending a message and its final reply"};
constexpr Variable kReminderDbConnections{"REMINDER_DB_CONNECTIONS", "4", Rule::kCount, 64,
                                          "database connections of the reminder run"};
constexpr Variable kReminderDbTimeout{"REMINDER_DB_TIMEOUT", "30", Rule::kSeconds, 3600,
                                      "seconds any one database call of the reminder run may take"};
constexpr Variable kReminderLockWait{"REMINDER_LOCK_WAIT", "10", Rule::kSeconds, 3600,
                                     "seconds a run waits, for all its letters together"};
// The default is itself 0, so the rule must be kCountOrZero: under kCount, Number could not read
// its own fallback.
constexpr Variable kReminderCatchupDays{
    "REMINDER_CATCHUP_DAYS", "0", Rule::kCountOrZero, 365,
    "days (0 to 365) within which a letter missed while the service was down is still sent late"};
constexpr Variable kHttpMaxConnections{"HTTP_MAX_CONNECTIONS", "10000", Rule::kCount, 1'000'000,
                                       "most HTTP connections open at once"};
constexpr Variable kHttpFirstRequestTimeout{"HTTP_FIRST_REQUEST_TIMEOUT", "10", Rule::kSeconds, 3600,
                                            "seconds a new connection may stay silent before its first request"};
// Zero has to be readable here because it means no cut-off. The upper limit is 2^30, or 1073741824
// bytes a second.
constexpr Variable kHttpMinSendRate{"HTTP_MIN_SEND_RATE", "2048", Rule::kCountOrZero, std::int64_t{1} << 30,
                                    "bytes per second, on average, at which a client must take an answer"};

// The readers use the constants above directly, so a row left out here would still be read but
// would be missing from Variables() and from whatever checks the table.
constexpr Variable kTable[] = {
    kDbHost,
    kDbPort,
    kDbUser,
    kDbPassword,
    kDbName,
    kDbCancelGraceMs,
    kDbTls,
    kDbServerPublicKey,
    kPort,
    kHttpAddress,
    kMetricsAddress,
    kStopTimeout,
    kSmtpHost,
    kSmtpPort,
    kSmtpUser,
    kSmtpPass,
    kSmtpFrom,
    kSmtpBcc,
    kSmtpConnectTimeout,
    kSmtpReplyTimeout,
    kSmtpDataTimeout,
    kReminderDbConnections,
    kReminderDbTimeout,
    kReminderLockWait,
    kReminderCatchupDays,
    kHttpMaxConnections,
    kHttpFirstRequestTimeout,
    kHttpMinSendRate,
};

// TextOf is the variable's text, or its default when unset or empty.
std::string TextOf(const Lookup& env, const Variable& v) {
  std::string text = env(v.name);
  // Only a text of length zero counts as unset; a single space is kept and goes on to the rule.
  return text.empty() ? std::string(v.fallback) : text;
}

// Reads the whole text or nothing: "+25" gives 25 and "-1" gives -1, while "25x", "+" and a number
// too large for 64 bits give nothing.
std::optional<std::int64_t> SignedInt(std::string_view text) {
  // from_chars takes a minus sign but not a plus sign.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    // With the plus sign gone, from_chars would accept the rest of "+-5" as -5.
    if (text.starts_with('-')) return std::nullopt;
  }
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops quietly at the first character it cannot use, so the end pointer must be
  // compared as well as the error code.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// NumberIn reads `text` under a numeric rule; nothing when the rule cannot read it.
std::optional<std::int64_t> NumberIn(const Variable& v, std::string_view text) {
  switch (v.rule) {
    case Rule::kCount:
    case Rule::kSeconds:
      return platform::ParseCount(text, v.max);
    case Rule::kCountOrZero:
      // ParseCount is used for 1 and up, so zero is matched first, as the exact text "0".
      return text == "0" ? std::optional<std::int64_t>(0) : platform::ParseCount(text, v.max);
    case Rule::kSignedInt:
      return SignedInt(text);
    default:
      std::abort();  // not a numeric rule: a slip in the readers below
  }
}

// Number is the variable's value under its numeric rule; a text the rule cannot read gives the default,
// which the table's test proves readable.
std::int64_t Number(const Lookup& env, const Variable& v) {
  // A value out of range is replaced, not clamped: REMINDER_CATCHUP_DAYS=400 gives 0, not 365.
  if (auto value = NumberIn(v, TextOf(env, v))) return *value;
  // The result is dereferenced unchecked, so a changed default, rule or `max` must still leave the
  // fallback readable under its own row.
  return *NumberIn(v, v.fallback);
}

// For rows under kSeconds, where "0" is unreadable; setting a timeout to 0 therefore gives its
// default instead of no timeout.
std::chrono::seconds Seconds(const Lookup& env, const Variable& v) { return std::chrono::seconds(Number(env, v)); }

// Splits at commas, trims spaces and tabs, and drops blank items: " a, ,b " gives "a" and "b".
// Order and duplicates are kept, and the form of an address is not checked.
std::vector<std::string> AddressesIn(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    std::string_view item = text.substr(0, comma);
    // The rest must be advanced before the blank-item `continue` below, or a blank item would loop
    // forever. Without a comma the rest becomes empty, which ends the loop after this item.
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    const std::size_t first = item.find_first_not_of(" \t");
    if (first == std::string_view::npos) continue;
    // `first` was found, so a last non-blank character exists too and the length is at least 1.
    item = item.substr(first, item.find_last_not_of(" \t") - first + 1);
    out.emplace_back(item);
  }
  return out;
}

std::vector<std::string> Addresses(const Lookup& env, const Variable& v) {
  std::vector<std::string> addresses = AddressesIn(TextOf(env, v));
  // TextOf replaces only empty text; a value such as " , " gets past it and yields no address, so
  // the default is applied again here.
  return addresses.empty() ? AddressesIn(v.fallback) : addresses;
}

// The match is exact, so "TRUE" or "true " is an error that quotes the text. Unset takes the row's
// default and succeeds.
platform::Result<bool> Switch(const Lookup& env, const Variable& v) {
  const std::string text = TextOf(env, v);
  if (text == "true" || text == "1") return true;
  if (text == "false" || text == "0") return false;
  return platform::Fail(std::string(v.name) + " is \"" + text + "\": want true or false");
}

}  // namespace

// The span points into a constant array that lives as long as the program, so callers may keep it.
std::span<const Variable> Variables() { return kTable; }

// The variable is read when the returned function is called, not when it is made; the "" passed
// along stands for unset.
Lookup Environment() {
  return [](std::string_view name) { return platform::dotenv::GetEnv(name, ""); };
}

platform::Result<Database> ReadDatabase(const Lookup& env) {
  // Read first because it alone can fail: a mistyped DB_TLS stops here instead of silently
  // choosing an unencrypted connection.
  auto tls = Switch(env, kDbTls);
  if (!tls) return platform::Fail(tls.error());
  // Each setting reaches the client as a value of its own, so a password holding "@", "/" or "?" means
  // just that password.
  return Database{.host = TextOf(env, kDbHost),
                  .port = TextOf(env, kDbPort),
                  .user = TextOf(env, kDbUser),
                  .password = TextOf(env, kDbPassword),
                  .name = TextOf(env, kDbName),
                  .tls = *tls,
                  .server_public_key = TextOf(env, kDbServerPublicKey),
                  .cancel_grace = std::chrono::milliseconds(Number(env, kDbCancelGraceMs))};
}

// Cannot fail: unreadable numbers become defaults, while the port and both addresses go on as
// unchecked text.
Http ReadHttp(const Lookup& env) {
  return Http{.port = TextOf(env, kPort),
              .address = TextOf(env, kHttpAddress),
              .metrics_address = TextOf(env, kMetricsAddress),
              .stop_timeout = Seconds(env, kStopTimeout),
              .max_connections = Number(env, kHttpMaxConnections),
              .first_request_timeout = Seconds(env, kHttpFirstRequestTimeout),
              .min_send_rate = Number(env, kHttpMinSendRate)};
}

// An unset SMTP_HOST arrives as an empty host without an error, and the port's range is left to
// the user of this struct.
Mail ReadMail(const Lookup& env) {
  return Mail{.host = TextOf(env, kSmtpHost),
              .port = Number(env, kSmtpPort),
              .user = TextOf(env, kSmtpUser),
              .password = TextOf(env, kSmtpPass),
              .from = TextOf(env, kSmtpFrom),
              .bccs = Addresses(env, kSmtpBcc),
              .connect_timeout = Seconds(env, kSmtpConnectTimeout),
              .reply_timeout = Seconds(env, kSmtpReplyTimeout),
              .data_timeout = Seconds(env, kSmtpDataTimeout)};
}

// The limits hold on return: 1 to 64 connections, waits of 1 to 3600 seconds, and 0 to 365 days.
Reminders ReadReminders(const Lookup& env) {
  return Reminders{.connections = Number(env, kReminderDbConnections),
                   .db_timeout = Seconds(env, kReminderDbTimeout),
                   .lock_wait = Seconds(env, kReminderLockWait),
                   .catch_up_days = Number(env, kReminderCatchupDays)};
}

}  // namespace lumo::settings
