// Escapers: the text transforms that make a printed value safe where it lands.
//
// Each appends to `out`. They are pure functions of their input; which one runs where is decided by the
// context analysis (html_context.h). Values rejected by a filter become the placeholder kUnsafe (or
// kUnsafeUrl in URLs), which is harmless in every context it can land in.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/html_template/value.h"

namespace platform::html_template::internal {

inline constexpr std::string_view kUnsafe = "ZlumoZ";
inline constexpr std::string_view kUnsafeUrl = "#ZlumoZ";

// EscapeHtml replaces & < > " ' by character references and NUL by U+FFFD.
void EscapeHtml(std::string_view s, std::string& out);
// FindHtmlSpecial returns the offset of the first byte of `s` that EscapeHtml replaces, or s.size(). It
// reads 16 bytes at a time where the target has SSE2; FindHtmlSpecialPortable is the byte-by-byte scan of
// other targets and of texts under 8 bytes, declared here so that every target's tests run it.
std::size_t FindHtmlSpecial(std::string_view s);
std::size_t FindHtmlSpecialPortable(std::string_view s);
// EscapeHtmlUnquoted also replaces white space, = and ` (which end or confuse an unquoted attribute value);
// an empty value becomes kUnsafe, since nothing would let the next attribute become this one's value.
void EscapeHtmlUnquoted(std::string_view s, std::string& out);
// FilterAttrName passes names made of letters, digits, - and _ whose attribute holds plain text; names of
// event handlers, style, URL-valued attributes and srcdoc become kUnsafe.
void FilterAttrName(std::string_view s, std::string& out);
// FilterUrl passes a URL without a scheme or with http, https or mailto; any other becomes kUnsafeUrl.
void FilterUrl(std::string_view s, std::string& out);
// FilterRefresh treats the value as part of a <meta> content, which a browser follows as a redirect when
// it reads "delay; url=URL" (or the URL after a blank): when the value itself completes the delay and
// starts the URL, a URL that FilterUrl rejects becomes kUnsafeUrl. `after_delay` says that text before the
// value may already have begun the delay, so that a blank, ";" or "," at the value's start ends it.
void FilterRefresh(std::string_view s, bool after_delay, std::string& out);
// NormalizeUrl percent-escapes bytes that cannot stand in a URL (spaces, quotes, <, >, non-ASCII, controls)
// and keeps the reserved characters that give the URL its structure.
void NormalizeUrl(std::string_view s, std::string& out);
// EscapeMailtoAddress does what NormalizeUrl does and also percent-escapes ? & and #, so that a value in
// the address of a mailto: URL stays one address and cannot add header fields such as bcc.
void EscapeMailtoAddress(std::string_view s, std::string& out);
// EscapeUrl percent-escapes everything but ASCII letters, digits and - . _ ~ (one query value or fragment).
void EscapeUrl(std::string_view s, std::string& out);
// AppendJsValue writes the value as a JS literal (null, true, 12, "text", [..], {..}) with spaces on both
// sides, so it never fuses with the code around it.
void AppendJsValue(const Value& v, std::string& out);
// EscapeJsString escapes for the inside of a JS string or template literal: quotes, backslash, `, $, {, },
// < > & = + / and line terminators become \uXXXX or backslash escapes.
void EscapeJsString(std::string_view s, std::string& out);
// EscapeJsRegexp does the same and also escapes the regular expression's special characters; an empty
// value becomes (?:), which matches what an empty pattern would.
void EscapeJsRegexp(std::string_view s, std::string& out);
// BreakJsMarkup copies JS string or regular expression content and writes its first character as \uXXXX
// when it is one that could go on with the "<!-", "<scrip" or "</scrip" of the script text before it.
void BreakJsMarkup(std::string_view s, std::string& out);
// FilterCssValue passes values of letters, digits, white space and # % . , - _ only; others become kUnsafe.
void FilterCssValue(std::string_view s, std::string& out);
// EscapeCss writes every byte but ASCII letters, digits and non-ASCII as a CSS hex escape "\hh ".
void EscapeCss(std::string_view s, std::string& out);
// EscapeUrlQuery is the `urlquery` built-in: form encoding, with spaces as +.
void EscapeUrlQuery(std::string_view s, std::string& out);

}  // namespace platform::html_template::internal
