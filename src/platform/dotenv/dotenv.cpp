#include "platform/dotenv/dotenv.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <unordered_map>

namespace platform::dotenv {
namespace {

// Bounds on what a file may cost to load. Since a value may repeat earlier ones, a few lines can double a
// value again and again, and many lines can each repeat a long one: what references add is capped per
// value and for the whole file, and so is the file itself. Literal text counts only against the file.
constexpr std::size_t kMaxFileSize = 1024 * 1024;
constexpr std::size_t kMaxExpansionPerValue = 64 * 1024;
constexpr std::size_t kMaxExpansionPerFile = 1024 * 1024;

bool IsInlineSpace(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }
bool IsSpace(char c) { return c == '\n' || IsInlineSpace(c); }
bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsKeyChar(char c) { return IsAsciiLetter(c) || IsDigit(c) || c == '_' || c == '.'; }
bool IsNameChar(char c) { return (c >= 'A' && c <= 'Z') || IsDigit(c) || c == '_'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsInlineSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsInlineSpace(s.back())) s.remove_suffix(1);
  return s;
}

std::string NormaliseLineEnds(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

// Expand replaces $NAME and ${NAME} by the value an earlier statement gave NAME (nothing when none did);
// "\$" stands for a literal "$". Anything that is not a well-formed reference is kept as written. What the
// references add is counted against the value's cap and against `file_budget`, what is left of the file's,
// and refused before it is copied.
Result<std::string> Expand(std::string_view s, const std::unordered_map<std::string, std::string>& vars,
                           std::size_t& file_budget) {
  auto lookup = [&](std::string_view name) -> std::string_view {
    const auto it = vars.find(std::string(name));
    return it == vars.end() ? std::string_view() : std::string_view(it->second);
  };
  auto name_end = [&](std::size_t from) {
    while (from < s.size() && IsNameChar(s[from])) ++from;
    return from;
  };
  std::string out;
  std::size_t added = 0;
  auto reference = [&](std::string_view name) -> Status {
    const std::string_view value = lookup(name);
    added += value.size();
    if (added > kMaxExpansionPerValue) {
      return Fail(fmt::format("references in a value expand to more than {} bytes", kMaxExpansionPerValue));
    }
    if (value.size() > file_budget) {
      return Fail(fmt::format("references in the file expand to more than {} bytes", kMaxExpansionPerFile));
    }
    file_budget -= value.size();
    out += value;
    return {};
  };
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '$') {
      out += '$';
      i += 2;
    } else if (s[i] == '$' && i + 1 < s.size() && s[i + 1] == '{') {
      const std::size_t end = name_end(i + 2);
      if (end > i + 2 && end < s.size() && s[end] == '}') {
        if (auto added_ok = reference(s.substr(i + 2, end - i - 2)); !added_ok) return Fail(added_ok.error());
        i = end + 1;
      } else {
        out += s[i++];
      }
    } else if (s[i] == '$') {
      const std::size_t end = name_end(i + 1);
      if (end == i + 1) {
        out += s[i++];
      } else {
        if (auto added_ok = reference(s.substr(i + 1, end - i - 1)); !added_ok) return Fail(added_ok.error());
        i = end;
      }
    } else {
      out += s[i++];
    }
  }
  return out;
}

// Unescape applies the escapes of a double-quoted value; "\$" stays as it is for Expand to see.
std::string Unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    const char next = s[++i];
    switch (next) {
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case '$':
        out += "\\$";
        break;
      default:
        out += next;
        break;
    }
  }
  return out;
}

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Result<Entries> Run() {
    while (true) {
      SkipBlankLinesAndComments();
      if (AtEnd()) break;
      if (auto status = ParseStatement(); !status) return Fail(status.error());
    }
    return std::move(entries_);
  }

 private:
  bool AtEnd() const { return pos_ >= text_.size(); }
  char Peek() const { return text_[pos_]; }

  void SkipInlineSpace() {
    while (!AtEnd() && IsInlineSpace(Peek())) ++pos_;
  }

  void SkipRestOfLine() {
    const std::size_t lf = text_.find('\n', pos_);
    pos_ = lf == std::string_view::npos ? text_.size() : lf + 1;
  }

  void SkipBlankLinesAndComments() {
    while (!AtEnd()) {
      if (IsSpace(Peek())) {
        ++pos_;
      } else if (Peek() == '#') {
        SkipRestOfLine();
      } else {
        return;
      }
    }
  }

  std::string_view ReadKey() {
    const std::size_t start = pos_;
    while (!AtEnd() && IsKeyChar(Peek())) ++pos_;
    return text_.substr(start, pos_ - start);
  }

  std::unexpected<Error> Malformed(std::size_t at, std::string_view what) const {
    const auto line = std::count(text_.begin(), text_.begin() + static_cast<std::ptrdiff_t>(at), '\n') + 1;
    return Fail(fmt::format("line {}: {}", line, what));
  }

  Status ParseStatement() {
    const std::size_t start = pos_;
    std::string_view key = ReadKey();
    // "export" followed by blanks is the shell's prefix, unless what follows is already the separator: then
    // "export" is the key itself.
    if (key == "export" && !AtEnd() && IsInlineSpace(Peek())) {
      const std::size_t after_word = pos_;
      SkipInlineSpace();
      if (!AtEnd() && IsKeyChar(Peek())) {
        key = ReadKey();
      } else {
        pos_ = after_word;
      }
    }
    SkipInlineSpace();
    // A key that runs into the end of the text has no statement to complete; there is nothing to apply.
    if (AtEnd()) return {};
    if (Peek() != '=' && Peek() != ':') {
      return Malformed(pos_, Peek() == '\n' ? std::string("line feed before the separator")
                                            : fmt::format("unexpected character '{}' in a key", Peek()));
    }
    if (key.empty()) return Malformed(start, "missing key before the separator");
    ++pos_;
    SkipInlineSpace();
    auto value = ParseValue();
    if (!value) return Fail(value.error());
    Set(std::string(key), std::move(*value));
    return {};
  }

  Result<std::string> ParseValue() {
    if (AtEnd()) return std::string();
    const std::size_t at = pos_;
    if (Peek() == '\'') {
      auto raw = ReadQuoted();
      if (!raw) return Fail(raw.error());
      return std::string(*raw);
    }
    if (Peek() == '"') {
      auto raw = ReadQuoted();
      if (!raw) return Fail(raw.error());
      return Expanded(at, Unescape(*raw));
    }
    return Expanded(at, ReadUnquoted());
  }

  // Expanded expands the value that starts at `at`; one that grows too long makes the file malformed.
  Result<std::string> Expanded(std::size_t at, std::string_view raw) {
    auto value = Expand(raw, values_, expansion_budget_);
    if (!value) return Malformed(at, value.error().message());
    return value;
  }

  // ReadQuoted gives the text between the quote at the current position and the next same quote that is
  // not preceded by a backslash; the rest of the closing quote's line is not part of the statement.
  Result<std::string_view> ReadQuoted() {
    const char quote = Peek();
    const std::size_t open = pos_;
    std::size_t close = open + 1;
    while (close < text_.size() && !(text_[close] == quote && text_[close - 1] != '\\')) ++close;
    if (close >= text_.size()) {
      return Malformed(open, quote == '\'' ? "single quote never closed" : "double quote never closed");
    }
    pos_ = close + 1;
    SkipRestOfLine();
    return text_.substr(open + 1, close - open - 1);
  }

  // ReadUnquoted gives the rest of the line without a trailing comment: the text from the last "#" that
  // follows a blank is cut off, so "a#b" keeps its "#".
  std::string_view ReadUnquoted() {
    const std::size_t start = pos_;
    std::size_t end = text_.find('\n', start);
    if (end == std::string_view::npos) end = text_.size();
    pos_ = end;
    for (std::size_t i = end; i > start; --i) {
      if (text_[i - 1] == '#' && IsInlineSpace(text_[i - 2])) {
        end = i - 1;
        break;
      }
    }
    return Trim(text_.substr(start, end - start));
  }

  void Set(std::string key, std::string value) {
    const auto [it, inserted] = index_.try_emplace(key, entries_.size());
    if (inserted) {
      entries_.emplace_back(key, value);
    } else {
      entries_[it->second].second = value;
    }
    values_[std::move(key)] = std::move(value);
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  Entries entries_;
  std::unordered_map<std::string, std::size_t> index_;
  std::unordered_map<std::string, std::string> values_;
  std::size_t expansion_budget_ = kMaxExpansionPerFile;  // what references may still add in this file
};

Result<std::string> ReadFile(const std::string& path) {
  auto failure = [&](std::string_view op) {
    return Fail(fmt::format("{} {}: {}", op, path, std::error_code(errno, std::generic_category()).message()));
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failure("open");
  std::string content;
  char buf[8192];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n > 0 && content.size() + static_cast<std::size_t>(n) > kMaxFileSize) {
      ::close(fd);
      return Fail(fmt::format("{} is larger than {} bytes", path, kMaxFileSize));
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      auto err = failure("read");
      ::close(fd);
      return err;
    }
    content.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

}  // namespace

Result<Entries> ParseDotenv(std::string_view text) {
  const std::string normalised = NormaliseLineEnds(text);
  return Parser(normalised).Run();
}

Status LoadDotenv(const std::string& path) {
  auto content = ReadFile(path);
  if (!content) return Fail(content.error());
  auto entries = ParseDotenv(*content);
  if (!entries) return Fail(Wrap(path, entries.error()));
  for (const auto& [key, value] : *entries) {
    if (::setenv(key.c_str(), value.c_str(), /*overwrite=*/0) != 0) {
      return Fail(fmt::format("setenv {}: {}", key, std::error_code(errno, std::generic_category()).message()));
    }
  }
  return {};
}

std::string GetEnv(std::string_view key, std::string_view default_value) {
  const char* value = std::getenv(std::string(key).c_str());
  return value == nullptr || *value == '\0' ? std::string(default_value) : std::string(value);
}

}  // namespace platform::dotenv
