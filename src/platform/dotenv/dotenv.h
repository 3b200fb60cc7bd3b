// The .env loader: merges "KEY=value" statements from a file into the process environment, and GetEnv.
//
// Operators keep local settings in a .env file beside the service; the real environment always wins over
// it, so a deployment can override any line without editing the file. The file is parsed completely before
// anything is applied: a file with one bad statement contributes nothing, not even its good lines.
//
//   if (!platform::dotenv::LoadDotenv(".env")) platform::log::Print("No .env file found");
//   std::string port = platform::dotenv::GetEnv("PORT", "8080");
//
// The grammar, in short: blank lines and "#" lines are skipped; a statement is an optional "export ", a key
// of letters, digits, "_" and ".", the separator "=" or ":", and a value. A value in single quotes is
// literal and may span lines; one in double quotes may span lines, turns \n and \r into line feed and
// carriage return, drops other backslashes (except before "$") and expands variables; an unquoted value
// runs to the end of the line, loses a trailing " # comment", is trimmed and expands variables. $NAME and
// ${NAME} (NAME of capitals, digits and "_") expand to the value an earlier statement of the same file gave
// NAME, or to nothing; "\$" keeps a literal "$". A later statement for the same key wins.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/error.h"

namespace platform::dotenv {

// Entries are the file's keys with their final values, in the order each key first appears.
using Entries = std::vector<std::pair<std::string, std::string>>;

// ParseDotenv parses the whole text of a .env file; a malformed text gives an error naming the line.
[[nodiscard]] Result<Entries> ParseDotenv(std::string_view text);

// LoadDotenv reads and parses the file at `path` and then sets every key that the environment does not
// have yet (a key present with an empty value is left alone). A file that cannot be read or is malformed
// sets nothing. It changes the process environment, so call it before any other thread starts.
[[nodiscard]] Status LoadDotenv(const std::string& path);

// GetEnv is the value of the environment variable `key`, or `default_value` when it is unset or empty.
[[nodiscard]] std::string GetEnv(std::string_view key, std::string_view default_value);

}  // namespace platform::dotenv
