/*
 * Builds requests from their parsed parts and derives paths, URLs and Basic credentials from them.
 * Make splits the target into path and query and decodes the path, keeping the client's spelling
 * only where IsEscapedPath rejects it; EscapedPath relies on that, taking an empty raw_path_ as
 * leave to escape path_ afresh.
 */
#include "platform/http/request.h"

#include "platform/http/escape.h"

namespace platform::http {
namespace {

// Each character adds six bits, and a byte is taken off the top once eight are waiting. "TWE="
// brings 18 bits, giving "Ma" and two spare bits that are dropped. Older bits shifted out of
// `bits` do no harm, as their bytes are already written.
std::optional<std::string> DecodeBase64(std::string_view text) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  unsigned bits = 0;
  int bit_count = 0;
  std::size_t padding = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '=') {
      // Padding only at the very end, and at most two characters of it.
      if (i + 2 < text.size()) return std::nullopt;
      ++padding;
      continue;
    }
    if (padding > 0) return std::nullopt;
    const std::size_t value = kAlphabet.find(c);
    if (value == std::string_view::npos) return std::nullopt;
    bits = (bits << 6) | static_cast<unsigned>(value);
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      out.push_back(static_cast<char>((bits >> bit_count) & 0xFF));
    }
  }
  return out;
}

}  // namespace

Result<Request> Request::Make(std::string method, std::string target, Headers headers, Context context, int version) {
  Request req;
  std::string_view rest = target;
  if (rest != "*" && !rest.starts_with('/')) {
    const std::size_t scheme_end = rest.find("://");
    if (scheme_end == std::string_view::npos || scheme_end == 0) return Fail("invalid request target");
    const std::size_t path_start = rest.find_first_of("/?", scheme_end + 3);
    rest.remove_prefix(path_start == std::string_view::npos ? rest.size() : path_start);
  }
  std::string_view raw_path = rest;
  // The split comes before decoding, so an escaped "%3F" stays part of the path.
  if (const std::size_t q = rest.find('?'); q != std::string_view::npos) {
    raw_path = rest.substr(0, q);
    req.raw_query_ = std::string(rest.substr(q + 1));
  }
  Result<std::string> path = PercentDecode(raw_path);
  if (!path) return Fail(std::move(path.error()));
  req.path_ = std::move(*path);
  if (!IsEscapedPath(raw_path, req.path_)) req.raw_path_ = std::string(raw_path);
  req.method_ = std::move(method);
  // `rest` and `raw_path` view `target`, so it may be moved only after their last use.
  req.target_ = std::move(target);
  req.headers_ = std::move(headers);
  req.context_ = std::move(context);
  req.version_ = version;
  return req;
}

std::string Request::EscapedPath() const { return raw_path_.empty() ? EscapePath(path_) : raw_path_; }

std::optional<BasicCredentials> Request::BasicAuth() const {
  const std::optional<std::string_view> field = headers_.Find("Authorization");
  constexpr std::string_view kScheme = "Basic ";
  if (!field || field->size() < kScheme.size() || !EqualFold(field->substr(0, kScheme.size()), kScheme)) {
    return std::nullopt;
  }
  const std::optional<std::string> decoded = DecodeBase64(field->substr(kScheme.size()));
  if (!decoded) return std::nullopt;
  // The first colon divides the two parts, so a password may hold colons: "a:b:c" gives "a" and
  // "b:c".
  const std::size_t colon = decoded->find(':');
  if (colon == std::string::npos) return std::nullopt;
  return BasicCredentials{decoded->substr(0, colon), decoded->substr(colon + 1)};
}

std::string Request::UrlWithPath(std::string_view path) const {
  std::string url = EscapePath(path);
  if (!raw_query_.empty()) url += "?" + raw_query_;
  return url;
}

Request Request::WithContext(Context context) && {
  context_ = std::move(context);
  return std::move(*this);
}

Request Request::WithBody(std::string body) && {
  body_ = std::move(body);
  return std::move(*this);
}

// Copies field by field, so a member added to Request must be added here too. The target keeps the
// client's original text.
Request Request::WithPath(std::string path, std::string raw_path) const {
  Request copy;
  copy.method_ = method_;
  copy.target_ = target_;
  copy.path_ = std::move(path);
  copy.raw_path_ = std::move(raw_path);
  copy.raw_query_ = raw_query_;
  copy.headers_ = headers_;
  copy.version_ = version_;
  copy.context_ = context_;
  copy.body_ = body_;
  return copy;
}

}  // namespace platform::http
