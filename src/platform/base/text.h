// Text helpers for UTF-8 text: trimming Unicode white space and title-casing names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// IsUnicodeSpace reports whether the code point is white space by Unicode's White_Space property.
bool IsUnicodeSpace(char32_t c);

// TrimSpace removes Unicode white space from both ends of UTF-8 text.
std::string_view TrimSpace(std::string_view text);

// AppendUtf8 appends the UTF-8 form of code point `c`; a surrogate or a value past U+10FFFF, which have
// none, appends U+FFFD instead.
void AppendUtf8(char32_t c, std::string& out);

// TitleCase gives every character that starts a word its title-case form and leaves the rest unchanged.
// A word starts at the beginning and after each separator: an ASCII character other than a letter, a
// digit or "_", or a non-ASCII white-space character. "mary-ann o'neil" becomes "Mary-Ann O'Neil",
// "john_doe" becomes "John_doe". Bytes that are not valid UTF-8 are kept as they are.
std::string TitleCase(std::string_view text);

// kLineTextLimit is the most of a peer's text that OneLine keeps.
inline constexpr std::size_t kLineTextLimit = 512;

// OneLine makes text that came from a peer (a mail or database server's reply, an error built around
// one) fit to stand in one line of output or of the log, so that the peer can neither split the line nor
// forge lines of its own: CR, LF, TAB, the other control characters and DEL are written as \r, \n, \t
// and \xNN, a backslash as \\, and the result is cut to `limit` bytes (at a character boundary, marked
// by "...").
std::string OneLine(std::string_view text, std::size_t limit = kLineTextLimit);

// ParseCount reads a whole number from 1 to `max` written in decimal digits only (no sign, no blanks);
// anything else gives nothing. Settings use it so that a typo can never switch a limit off.
std::optional<std::int64_t> ParseCount(std::string_view text, std::int64_t max);

}  // namespace platform
