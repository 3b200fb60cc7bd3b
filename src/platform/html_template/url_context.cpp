// The URL reader: follows a URL the template writes as a browser's URL parser reads it, far enough to know
// whether a value lands in its scheme, its path, the address of a mailto: URL, or its query or fragment.
// The scheme is read letter by letter across actions, branches and comments of the template, without the
// tabs, line breaks and leading controls and spaces that the parser drops; a javascript: scheme makes the
// rest a script, and a data: scheme a document that takes no value. Refresh contents, whose URL follows a delay, are
// read here too.
#include "platform/html_template/context_readers.h"

namespace platform::html_template::internal {
namespace {

bool SchemeIs(const Context& c, std::string_view name) {
  return std::string_view(c.scheme.data(), std::min<size_t>(c.scheme_len, kSchemeRoom)) == name &&
         c.scheme_len == name.size();
}

void ClearScheme(Context& c) {
  c.scheme = {};
  c.scheme_len = 0;
}

bool IsDelayChar(char c) { return (c >= '0' && c <= '9') || c == '.'; }

}  // namespace

platform::Status ReadUrl(Context& c, std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const char ch = s[i];
    if (c.url == UrlPart::kDataDocument) return {};  // a data: URL's data is its document to the end
    if (c.url == UrlPart::kPreQuery || c.url == UrlPart::kQueryOrFrag || c.url == UrlPart::kMailtoAddress) {
      if (ch == '?' || ch == '#') c.url = UrlPart::kQueryOrFrag;
      continue;  // past the scheme, where ":" and "/" change nothing
    }
    // The scheme is still open, or branches disagree on whether it is (kUnknown).
    if (ch == '\t' || ch == '\n' || ch == '\r') continue;
    if (c.url == UrlPart::kNone && static_cast<unsigned char>(ch) <= 0x20) continue;
    if (ch == '?' || ch == '#' || ch == '/') {
      if (ch != '/') {
        c.url = UrlPart::kQueryOrFrag;
      } else if (c.url != UrlPart::kUnknown) {
        c.url = UrlPart::kPreQuery;
      }
      ClearScheme(c);
      continue;
    }
    if (ch == ':') {
      if (c.url == UrlPart::kSchemeData || c.url == UrlPart::kUnknown) {
        return platform::Fail(ContextError(
            "\":\" after an action at the start of a URL would let the printed value choose the URL scheme"));
      }
      if (SchemeIs(c, "javascript")) {
        // A javascript: URL written by the template is a script, read as one to the attribute's end; a value
        // is printed only where the script drops it (a comment).
        ClearScheme(c);
        c.state = State::kJs;
        c.js = JsCtx::kRegexp;
        c.js_line = JsLine::kSourceStart;
        return ReadJs(c, s.substr(i + 1));
      }
      c.url = SchemeIs(c, "mailto") ? UrlPart::kMailtoAddress
              : SchemeIs(c, "data") ? UrlPart::kDataDocument
                                    : UrlPart::kPreQuery;
      ClearScheme(c);
      continue;
    }
    if (c.url == UrlPart::kNone) c.url = UrlPart::kScheme;
    if (c.url != UrlPart::kScheme) continue;  // a printed value has made the scheme unknown
    if (c.scheme_len < kSchemeRoom) {
      c.scheme[c.scheme_len++] = Lower(ch);
    } else {
      c.scheme = {};
      c.scheme_len = kSchemeRoom + 1;
    }
  }
  return {};
}

platform::Status ReadRefresh(Context& c, std::string_view s) {
  for (size_t i = 0; i < s.size() && c.refresh != RefreshPart::kPlain; ++i) {
    const char ch = s[i];
    if (IsDelayChar(ch)) {
      c.refresh = RefreshPart::kDelay;
    } else if (c.refresh == RefreshPart::kDelay && (IsHtmlSpace(ch) || ch == ';' || ch == ',')) {
      // From here on the value is a URL, read as any URL attribute is (a javascript: URL included).
      c.state = State::kUrl;
      c.attr = AttrType::kUrl;
      c.url = UrlPart::kNone;
      ClearScheme(c);
      const std::string_view rest = s.substr(i);
      return ReadUrl(c, rest.substr(RefreshUrlStart(rest)));
    } else if (!IsHtmlSpace(ch)) {
      c.refresh = RefreshPart::kPlain;
    }
  }
  return {};
}

std::size_t RefreshUrlStart(std::string_view s) {
  size_t i = 0;
  auto skip_space = [&] {
    while (i < s.size() && IsHtmlSpace(s[i])) ++i;
  };
  skip_space();
  if (i < s.size() && (s[i] == ';' || s[i] == ',')) ++i;
  skip_space();
  if (StartsWithNoCase(s.substr(i), "url")) {
    size_t eq = i + 3;
    while (eq < s.size() && IsHtmlSpace(s[eq])) ++eq;
    if (eq < s.size() && s[eq] == '=') {
      i = eq + 1;
      skip_space();
    }
  }
  if (i < s.size() && (s[i] == '"' || s[i] == '\'')) ++i;
  return i;
}

}  // namespace platform::html_template::internal
