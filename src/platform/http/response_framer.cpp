#include "platform/http/response_framer.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <utility>

#include "platform/http/sniff.h"
#include "platform/http/status_text.h"

namespace platform::http {
namespace {

// Every field name of every answer is checked, so the characters of a token are looked up, not searched.
constexpr std::array<bool, 256> kTokenChars = [] {
  std::array<bool, 256> table{};
  for (std::size_t c = 0; c < table.size(); ++c) {
    table[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  }
  for (const char c : std::string_view("!#$%&'*+-.^_`|~")) table[static_cast<unsigned char>(c)] = true;
  return table;
}();

bool IsTokenChar(char c) { return kTokenChars[static_cast<unsigned char>(c)]; }

// A field with a name that is not a token is dropped; a value may not break the line, so CR, LF and NUL
// in it become blanks.
void AppendField(std::string& out, std::string_view name, std::string_view value) {
  if (name.empty() || !std::ranges::all_of(name, IsTokenChar)) return;
  out.append(name);
  out.append(": ");
  const std::size_t start = out.size();
  out.append(value);
  std::replace_if(
      out.begin() + static_cast<std::ptrdiff_t>(start), out.end(),
      [](char c) { return c == '\r' || c == '\n' || c == '\0'; }, ' ');
  out.append("\r\n");
}

void AppendDecimal(std::string& out, std::uint64_t n) {
  char digits[20];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
  out.append(digits, end);
}

}  // namespace

ResponseFramer::ResponseFramer(FrameSink& sink, ExchangeFacts facts, std::string_view date, std::string buffer,
                               Headers fields)
    : sink_(sink),
      facts_(facts),
      date_size_(std::min(date.size(), date_.size())),
      keep_alive_(facts.keep_alive),
      headers_(std::move(fields)),
      out_(std::move(buffer)) {
  std::copy_n(date.begin(), date_size_, date_.begin());
  headers_.Clear();
  out_.clear();
}

void ResponseFramer::WriteHeader(int status) {
  if (status_ != 0) return;
  status_ = status >= 200 && status <= 999 ? status : 500;
  body_allowed_ = status_ != 204 && status_ != 304;
  out_.append("HTTP/1.1 ");
  AppendDecimal(out_, static_cast<std::uint64_t>(status_));
  out_.push_back(' ');
  out_.append(ReasonPhrase(status_));
  out_.append("\r\n");
  // The fields that frame the body are the framer's to write; the rest go out as the handler set them.
  for (std::size_t i = 0; i < headers_.size(); ++i) {
    const auto [name, value] = headers_.field(i);
    if (EqualFold(name, "Content-Length")) {
      std::uint64_t length = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
      if (ec == std::errc() && end == value.data() + value.size() && body_allowed_ && !declared_) {
        declared_ = length;
      }
    } else if (EqualFold(name, "Connection")) {
      if (value.find("close") != std::string::npos) keep_alive_ = false;
    } else if (!EqualFold(name, "Transfer-Encoding")) {
      if (EqualFold(name, "Content-Type")) has_type_ = true;
      if (EqualFold(name, "Date")) has_date_ = true;
      AppendField(out_, name, value);
    }
  }
}

Status ResponseFramer::Write(std::string_view bytes) {
  if (Status st = Account(bytes.size()); !st) return st;
  if (!committed_) {
    // With its length and type known the head is complete, and nothing needs holding back.
    if (declared_ && has_type_) {
      if (Status st = Commit(false); !st) return st;
      return Emit(bytes);
    }
    held_.append(bytes);
    if (held_.size() > kHoldBack) return Commit(false);
    return {};
  }
  return Emit(bytes);
}

Status ResponseFramer::WriteBody(std::string body) {
  if (Status st = Account(body.size()); !st) return st;
  body_complete_ = true;
  if (!committed_) {
    // The whole body is known before the head goes out, so the head carries its length. Bytes written
    // before it are few (they would have been sent otherwise) and join it.
    if (!held_.empty()) {
      held_.append(body);
      body = std::exchange(held_, {});
    }
    AppendHead(/*finished=*/true, body);
  }
  return EmitOwned(std::move(body));
}

Status ResponseFramer::WriteFile(std::shared_ptr<const File> file, std::uint64_t offset, std::uint64_t length) {
  if (status_ == 0) WriteHeader(200);
  // Without a declared length the bytes must pass through the hold-back buffer like any other; with
  // one the head is complete (a type is not guessed for a file sent whole).
  if (!committed_ && !declared_) return ResponseWriter::WriteFile(std::move(file), offset, length);
  if (Status st = Account(length); !st) return st;
  if (!committed_) {
    if (Status st = Commit(false); !st) return st;
  }
  if (facts_.head || length == 0) return {};
  if (chunked_) AppendChunkSize(length);
  if (length <= kFlushAt) {
    if (Status st = CopyFile(*file, offset, length); !st) return Failed(st.error());
  } else {
    if (Status st = Flush(); !st) return st;
    if (Status st = sink_.SendFile(std::move(file), offset, length); !st) return Failed(st.error());
  }
  if (chunked_) out_.append("\r\n");
  if (out_.size() >= kFlushAt) return Flush();
  return {};
}

void ResponseFramer::Finish() {
  if (status_ == 0) WriteHeader(200);
  if (!committed_) (void)Commit(true);  // a failure is kept in failure_ and closes the connection below
  if (chunked_) out_.append("0\r\n\r\n");
  if (declared_ && written_ < *declared_ && !facts_.head) keep_alive_ = false;
  sink_.End(out_, keep_alive_ && !failure_);
}

void ResponseFramer::Abandon() {
  out_.clear();
  sink_.End(out_, false);
}

Status ResponseFramer::Account(std::uint64_t length) {
  if (status_ == 0) WriteHeader(200);
  if (failure_) return Fail(*failure_);
  if (body_complete_) return Fail("wrote after the whole body");
  if (!body_allowed_) return Fail("the response status allows no body");
  if (declared_ && written_ + length > *declared_) return Fail("wrote more than the declared Content-Length");
  written_ += length;
  return {};
}

Status ResponseFramer::Commit(bool finished) {
  AppendHead(finished, held_);
  const std::string body = std::move(held_);
  held_.clear();
  return Emit(body);
}

// AppendHead completes the head: the fields that frame the body, chosen from what is known of it by now
// (`finished`: all of it is written), and a Content-Type guessed from `first_bytes` if the handler set none.
void ResponseFramer::AppendHead(bool finished, std::string_view first_bytes) {
  committed_ = true;
  if (sink_.Closing()) keep_alive_ = false;
  if (body_allowed_) {
    if (!has_type_ && !first_bytes.empty()) AppendField(out_, "Content-Type", DetectContentType(first_bytes));
    if (declared_ || (finished && !(facts_.head && written_ == 0))) {
      out_.append("Content-Length: ");
      AppendDecimal(out_, declared_.value_or(written_));
      out_.append("\r\n");
    } else if (!facts_.head) {
      if (facts_.version >= 11) {
        chunked_ = true;
        out_.append("Transfer-Encoding: chunked\r\n");
      } else {
        keep_alive_ = false;  // the end of the connection ends the body
      }
    }
  }
  if (!keep_alive_) {
    out_.append("Connection: close\r\n");
  } else if (facts_.version == 10) {
    out_.append("Connection: keep-alive\r\n");
  }
  if (!has_date_) AppendField(out_, "Date", std::string_view(date_.data(), date_size_));
  out_.append("\r\n");
}

Status ResponseFramer::Emit(std::string_view bytes) {
  if (facts_.head || bytes.empty()) return {};
  if (chunked_) AppendChunkSize(bytes.size());
  out_.append(bytes);
  if (chunked_) out_.append("\r\n");
  if (out_.size() >= kFlushAt) return Flush();
  return {};
}

// EmitOwned frames a body whose storage it may keep: a long one goes to the sink as it is, after the output
// so far, rather than being copied behind it.
Status ResponseFramer::EmitOwned(std::string body) {
  if (body.size() <= kHoldBack) return Emit(body);
  if (facts_.head) return {};
  if (chunked_) AppendChunkSize(body.size());
  Status st = sink_.SendBody(out_, std::move(body));
  out_.clear();
  if (!st) return Failed(st.error());
  if (chunked_) out_.append("\r\n");
  return {};
}

// CopyFile reads a short stretch of a file straight into the output, next to the head it follows.
Status ResponseFramer::CopyFile(const File& file, std::uint64_t offset, std::uint64_t length) {
  std::size_t at = out_.size();
  out_.resize(at + length);
  while (length > 0) {
    const ssize_t n = ::pread(file.fd(), out_.data() + at, length, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      out_.resize(at);
      return Fail(n == 0 ? "file shorter than expected" : std::string("read: ") + std::strerror(errno));
    }
    at += static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
    length -= static_cast<std::uint64_t>(n);
  }
  return {};
}

Status ResponseFramer::Flush() {
  if (out_.empty()) return {};
  Status st = sink_.SendBytes(out_);
  out_.clear();
  if (!st) return Failed(st.error());
  return {};
}

Status ResponseFramer::Failed(Error err) {
  failure_ = err;
  return Fail(std::move(err));
}

void ResponseFramer::AppendChunkSize(std::uint64_t n) {
  char digits[16];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n, 16);
  out_.append(digits, end);
  out_.append("\r\n");
}

}  // namespace platform::http
