// The style sheet reader: follows CSS text far enough to know whether a value lands in a declaration, a
// string, a url() or a comment.
#include "platform/html_template/context_readers.h"

namespace platform::html_template::internal {
namespace {

// Bytes from 0x80 up count as identifier characters, so a non-ASCII letter before "url(" makes it
// part of a longer name.
bool IsIdentChar(char c) {
  return IsLetter(c) || (c >= '0' && c <= '9') || c == '_' || c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

}  // namespace

// The state stays in `c` between calls, so a string, url() or comment left open by one text goes
// on in the next. No path gives an error.
platform::Status ReadCss(Context& c, std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const char ch = s[i];
    const char next = i + 1 < s.size() ? s[i + 1] : '\0';
    switch (c.state) {
      case State::kCss:
        if (ch == '"' || ch == '\'') {
          c.state = ch == '"' ? State::kCssDqStr : State::kCssSqStr;
        } else if (ch == '/' && next == '*') {
          c.state = State::kCssBlockCmt;
          ++i;
        } else if (StartsWithNoCase(s.substr(i), "url(") && (i == 0 || !IsIdentChar(s[i - 1]) || s[i - 1] == '$')) {
          i += 4;
          while (i < s.size() && IsHtmlSpace(s[i])) ++i;
          c.url = UrlPart::kNone;
          if (i < s.size() && (s[i] == '"' || s[i] == '\'')) {
            c.state = s[i] == '"' ? State::kCssDqUrl : State::kCssSqUrl;
          } else {
            c.state = State::kCssUrl;
            // The loop's ++i would pass the URL's first byte. In "url(a)", i goes 0, 4, back to 3,
            // and "a" is then read at 4 as kCssUrl.
            --i;
          }
        }
        break;
      case State::kCssDqStr:
      case State::kCssSqStr:
        if (ch == '\\') {
          // An escaped quote does not end the string.
          ++i;
        } else if (ch == (c.state == State::kCssDqStr ? '"' : '\'')) {
          c.state = State::kCss;
        }
        break;
      case State::kCssUrl:
      case State::kCssDqUrl:
      case State::kCssSqUrl: {
        const char close = c.state == State::kCssUrl ? ')' : c.state == State::kCssDqUrl ? '"' : '\'';
        if (ch == '\\') {
          ++i;
        } else if (ch == close) {
          c.state = State::kCss;
          c.url = UrlPart::kNone;
        } else if (ch == '?' || ch == '#') {
          // Stays until the URL closes, as kPreQuery is set only from kNone.
          c.url = UrlPart::kQueryOrFrag;
        } else if (c.url == UrlPart::kNone && !IsHtmlSpace(ch)) {
          c.url = UrlPart::kPreQuery;
        }
        break;
      }
      case State::kCssBlockCmt:
        if (ch == '*' && next == '/') {
          ++i;
          c.state = State::kCss;
        }
        break;
      default:
        break;
    }
  }
  return {};
}

}  // namespace platform::html_template::internal
