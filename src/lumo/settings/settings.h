// Settings: every environment variable the service reads, each declared once with its default, its rule
// and its meaning, and read from that one table into the typed values each component is built from.
//
// The README's table of settings and the package's lumo.env are checked against the table by a test, so
// a variable added here and not documented there (or the other way round) fails the build's tests.
//
//   if (!platform::dotenv::LoadDotenv(".env")) ...
//   auto database = lumo::settings::ReadDatabase(lumo::settings::Environment());
//   if (!database) ...  // DB_TLS holds neither true nor false
//   const lumo::settings::Mail mail = lumo::settings::ReadMail(lumo::settings::Environment());
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"

namespace lumo::settings {

// Rule is how a variable's text becomes its value. Unset and empty are the same: the default. A text the
// rule cannot read gives the default too, so a typo never switches a limit off — except for a switch,
// where either reading would surprise someone, and which is an error.
enum class Rule {
  kText,         // taken unchanged
  kSwitch,       // "true" or "1", "false" or "0"
  kCount,        // a whole number from 1 to `max`, in decimal digits only
  kCountOrZero,  // the same, or 0
  kSeconds,      // a whole number of seconds from 1 to `max`
  kSignedInt,    // an optional sign and decimal digits; whether it is in range is the user's check
  kAddresses,    // comma-separated addresses; one holding none gives the default
};

// Variable is one row of the table.
struct Variable {
  std::string_view name;
  std::string_view fallback;  // the default, as it would be written in .env
  Rule rule = Rule::kText;
  std::int64_t max = 0;      // for counts and seconds
  std::string_view meaning;  // one line: what the README's table says first
};

// Variables is the table, in the order the README lists it.
std::span<const Variable> Variables();

// Lookup gives a variable's text, empty when unset.
using Lookup = std::function<std::string(std::string_view name)>;

// Environment looks variables up in the process environment (after the .env file is merged into it).
Lookup Environment();

struct Database {
  std::string host;
  std::string port;
  std::string user;
  std::string password;
  std::string name;
  bool tls = false;
  std::string server_public_key;  // a file path; empty for none
  std::chrono::milliseconds cancel_grace{};
};

struct Http {
  std::string port;
  std::string address;          // empty for every interface
  std::string metrics_address;  // empty for no metrics listener
  std::chrono::seconds stop_timeout{};
  std::int64_t max_connections = 0;
  std::chrono::seconds first_request_timeout{};
  std::int64_t min_send_rate = 0;  // bytes a second; 0 for no cut-off
};

struct Mail {
  std::string host;
  std::int64_t port = 0;
  std::string user;
  std::string password;
  std::string from;
  std::vector<std::string> bccs;
  std::chrono::seconds connect_timeout{};
  std::chrono::seconds reply_timeout{};
  std::chrono::seconds data_timeout{};
};

struct Reminders {
  std::int64_t connections = 0;
  std::chrono::seconds db_timeout{};
  std::chrono::seconds lock_wait{};
  std::int64_t catch_up_days = 0;
};

// Each reader reads the variables of one component. Only a switch can fail, with the variable's text in
// the error.
platform::Result<Database> ReadDatabase(const Lookup& env);
Http ReadHttp(const Lookup& env);
Mail ReadMail(const Lookup& env);
Reminders ReadReminders(const Lookup& env);

}  // namespace lumo::settings
