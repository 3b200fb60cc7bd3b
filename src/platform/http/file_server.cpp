#include "platform/http/file_server.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "platform/http/byte_ranges.h"
#include "platform/http/escape.h"
#include "platform/http/file_cache.h"
#include "platform/http/http_date.h"
#include "platform/http/path.h"

namespace platform::http {
namespace {

// Files a tree keeps open between requests. Each holds a descriptor; the files served are few, and the
// server keeps a quarter of the process's descriptors for files, the database and mail.
constexpr std::size_t kCachedFiles = 64;

bool IsGetOrHead(const Request& req) { return req.method() == "GET" || req.method() == "HEAD"; }

std::string_view LastSegment(std::string_view path) {
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// RelativeLink is a reference to the entry `name` beside the current one. A leading "./" keeps a name
// with a colon from reading as a URL scheme ("a:b" would otherwise be the URL of scheme "a").
std::string RelativeLink(std::string_view name) {
  return (name.find(':') != std::string_view::npos ? "./" : "") + EscapeSegment(name);
}

// LocalRedirect answers 301 with a Location relative to the request's own path, keeping the query.
void LocalRedirect(ResponseWriter& w, const Request& req, std::string location) {
  if (!req.raw_query().empty()) location += "?" + req.raw_query();
  w.headers().Set("Location", location);
  w.WriteHeader(301);
}

void WriteOpenFailure(ResponseWriter& w, const Request& req, File::Failure failure) {
  switch (failure) {
    case File::Failure::kNotFound:
      return NotFound(w, req);
    case File::Failure::kPermission:
      return WriteError(w, "403 Forbidden", 403);
    case File::Failure::kOther:
      return WriteError(w, "500 Internal Server Error", 500);
  }
}

void WriteNotModified(ResponseWriter& w) {
  w.headers().Del("Content-Type");
  w.headers().Del("Content-Length");
  w.WriteHeader(304);
}

// Only the wildcard can match, since the server gives its files no entity tags.
bool ListHasWildcard(const Request& req, std::string_view field) {
  for (std::string_view value : req.headers().Values(field)) {
    std::size_t start = 0;
    while (start <= value.size()) {
      std::size_t end = value.find(',', start);
      if (end == std::string_view::npos) end = value.size();
      std::string_view member = value.substr(start, end - start);
      while (!member.empty() && (member.front() == ' ' || member.front() == '\t')) member.remove_prefix(1);
      while (!member.empty() && (member.back() == ' ' || member.back() == '\t')) member.remove_suffix(1);
      if (member == "*") return true;
      start = end + 1;
    }
  }
  return false;
}

enum class Precondition { kServe, kNotModified, kFailed };

// An entry whose modification time is the epoch has no known date: it is sent without Last-Modified, so
// no date a client sends can be compared with it.
bool HasDate(std::int64_t modified) { return modified != 0; }

// DateField is the date a request's field `name` gives; nothing when the field is absent or holds no date.
std::optional<std::int64_t> DateField(const Request& req, std::string_view name) {
  const std::optional<std::string_view> value = req.headers().Find(name);
  return value ? ParseHttpDate(*value) : std::nullopt;
}

// NotModifiedSince tells whether an If-Modified-Since field spares the body of an entry modified at `modified`.
bool NotModifiedSince(const Request& req, std::int64_t modified) {
  if (!HasDate(modified)) return false;
  const std::optional<std::int64_t> since = DateField(req, "If-Modified-Since");
  return since && modified <= *since;
}

// CheckPreconditions evaluates the conditional fields in the order HTTP prescribes.
Precondition CheckPreconditions(const Request& req, std::int64_t modified) {
  const Headers& h = req.headers();
  if (h.Has("If-Match")) {
    if (!ListHasWildcard(req, "If-Match")) return Precondition::kFailed;
  } else if (auto since = DateField(req, "If-Unmodified-Since"); since && HasDate(modified) && modified > *since) {
    return Precondition::kFailed;
  }
  if (h.Has("If-None-Match")) {
    if (ListHasWildcard(req, "If-None-Match")) {
      return IsGetOrHead(req) ? Precondition::kNotModified : Precondition::kFailed;
    }
  } else if (IsGetOrHead(req) && NotModifiedSince(req, modified)) {
    return Precondition::kNotModified;
  }
  return Precondition::kServe;
}

// RangesApply tells whether the Range field is to be honoured: only for GET (and HEAD, which mirrors it),
// and only when an If-Range date names exactly the file's modification time.
bool RangesApply(const Request& req, std::int64_t modified) {
  if (!IsGetOrHead(req) || !req.headers().Has("Range")) return false;
  const std::optional<std::string_view> if_range = req.headers().Find("If-Range");
  if (!if_range) return true;
  const std::optional<std::int64_t> date = ParseHttpDate(*if_range);
  return date && HasDate(modified) && *date == modified;
}

std::string RandomBoundary() {
  thread_local std::mt19937_64 random{std::random_device{}()};
  return fmt::format("{:016x}{:016x}", random(), random());
}

// WriteStretch writes `length` bytes of the file from `offset`, from memory when the cache holds them.
Status WriteStretch(ResponseWriter& w, const CachedFile& served, std::uint64_t offset, std::uint64_t length) {
  if (served.content) return w.Write(std::string_view(*served.content).substr(offset, length));
  return w.WriteFile(served.file, offset, length);
}

void ServeRanges(ResponseWriter& w, const Request& req, const CachedFile& served,
                 const std::vector<ByteRange>& ranges) {
  const std::uint64_t size = served.file->size();
  const bool head = req.method() == "HEAD";
  if (ranges.size() == 1) {
    const ByteRange& r = ranges.front();
    w.headers().Set("Content-Range", fmt::format("bytes {}-{}/{}", r.start, r.start + r.length - 1, size));
    w.headers().Set("Content-Length", std::to_string(r.length));
    w.WriteHeader(206);
    if (!head) (void)WriteStretch(w, served, r.start, r.length);  // a failed write closes the connection
    return;
  }
  const std::string boundary = RandomBoundary();
  const std::string part_type(w.headers().Get("Content-Type"));
  std::vector<std::string> part_heads;
  std::uint64_t length = 0;
  for (const ByteRange& r : ranges) {
    part_heads.push_back(fmt::format("{}--{}\r\nContent-Type: {}\r\nContent-Range: bytes {}-{}/{}\r\n\r\n",
                                     part_heads.empty() ? "" : "\r\n", boundary, part_type, r.start,
                                     r.start + r.length - 1, size));
    length += part_heads.back().size() + r.length;
  }
  const std::string tail = fmt::format("\r\n--{}--\r\n", boundary);
  length += tail.size();
  w.headers().Set("Content-Type", "multipart/byteranges; boundary=" + boundary);
  w.headers().Set("Content-Length", std::to_string(length));
  w.WriteHeader(206);
  if (head) return;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    if (!w.Write(part_heads[i]) || !WriteStretch(w, served, ranges[i].start, ranges[i].length)) return;
  }
  (void)w.Write(tail);  // a failed write closes the connection
}

void ServeFile(ResponseWriter& w, const Request& req, const CachedFile& served) {
  if (!w.headers().Has("Content-Type")) {
    if (!served.type) return WriteError(w, "500 Internal Server Error", 500);
    w.headers().Set("Content-Type", *served.type);
  }
  const std::int64_t modified = served.file->ModifiedAt();
  if (HasDate(modified)) w.headers().Set("Last-Modified", served.last_modified);
  switch (CheckPreconditions(req, modified)) {
    case Precondition::kNotModified:
      return WriteNotModified(w);
    case Precondition::kFailed:
      return w.WriteHeader(412);
    case Precondition::kServe:
      break;
  }
  w.headers().Set("Accept-Ranges", "bytes");
  const std::uint64_t size = served.file->size();
  if (RangesApply(req, modified)) {
    const RangeRequest ranges = ParseByteRanges(req.headers().Get("Range"), size);
    if (ranges.outcome == RangeRequest::kUnsatisfiable) {
      w.headers().Set("Content-Range", fmt::format("bytes */{}", size));
      return WriteError(w, "416 Requested Range Not Satisfiable", 416);
    }
    if (ranges.outcome == RangeRequest::kRanges) return ServeRanges(w, req, served, ranges.ranges);
  }
  w.headers().Set("Content-Length", served.length);
  w.WriteHeader(200);
  if (req.method() != "HEAD") (void)WriteStretch(w, served, 0, size);  // a failed write closes the connection
}

struct Entry {
  std::string name;
  bool directory;
};

std::optional<std::vector<Entry>> ReadDirectory(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return std::nullopt;
  std::vector<Entry> entries;
  while (const dirent* ent = ::readdir(dir)) {
    const std::string_view name = ent->d_name;
    if (name == "." || name == "..") continue;
    bool directory = ent->d_type == DT_DIR;
    if (ent->d_type == DT_UNKNOWN || ent->d_type == DT_LNK) {
      struct stat st {};
      directory = ::fstatat(::dirfd(dir), ent->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
    }
    entries.push_back({std::string(name), directory});
  }
  ::closedir(dir);
  std::ranges::sort(entries, {}, &Entry::name);
  return entries;
}

void ServeListing(ResponseWriter& w, const Request& req, const std::string& path, const CachedFile& dir) {
  const std::int64_t modified = dir.file->ModifiedAt();
  if (IsGetOrHead(req) && !req.headers().Has("If-None-Match") && NotModifiedSince(req, modified)) {
    return WriteNotModified(w);
  }
  const std::optional<std::vector<Entry>> entries = ReadDirectory(path);
  if (!entries) return WriteError(w, "500 Internal Server Error", 500);
  w.headers().Set("Content-Type", "text/html; charset=utf-8");
  if (HasDate(modified)) w.headers().Set("Last-Modified", dir.last_modified);
  std::string page = "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
  for (const Entry& entry : *entries) {
    const std::string shown = entry.name + (entry.directory ? "/" : "");
    std::string href = RelativeLink(entry.name);
    if (entry.directory) href += "/";
    page += fmt::format("<a href=\"{}\">{}</a>\n", EscapeHtml(href), EscapeHtml(shown));
  }
  page += "</pre>\n";
  (void)w.Write(page);  // a client gone away is no error of the listing's
}

void Serve(const std::string& root, FileCache& files, ResponseWriter& w, const Request& req) {
  std::string q = req.path();
  if (!q.starts_with('/')) q.insert(0, "/");
  if (q.ends_with("/index.html")) return LocalRedirect(w, req, "./");
  // A NUL byte cannot be part of a file name; such a name does not exist.
  if (q.find('\0') != std::string::npos) return NotFound(w, req);
  std::string name = CleanPath(q);
  if (name.size() > 1 && name.ends_with('/')) name.pop_back();
  const std::string path = root + name;
  auto file = files.Open(path);
  if (!file) return WriteOpenFailure(w, req, file.error().failure);
  const std::string_view last = LastSegment(name);
  if ((*file)->file->IsDirectory()) {
    if (!q.ends_with('/')) return LocalRedirect(w, req, RelativeLink(last) + "/");
    const std::string index_name = (name == "/" ? "" : name) + "/index.html";
    if (auto index = files.Open(root + index_name); index && !(*index)->file->IsDirectory()) {
      return ServeFile(w, req, **index);
    }
    return ServeListing(w, req, path, **file);
  }
  if (q.ends_with('/')) return LocalRedirect(w, req, "../" + EscapeSegment(last));
  ServeFile(w, req, **file);
}

}  // namespace

Handler FileServer(std::string directory) {
  return [root = std::move(directory), files = std::make_shared<FileCache>(kCachedFiles)](
             ResponseWriter& w, const Request& req) { Serve(root, *files, w, req); };
}

Handler StripPrefix(std::string prefix, Handler next) {
  return [prefix = std::move(prefix), next = std::move(next)](ResponseWriter& w, const Request& req) {
    const std::string& path = req.path();
    const std::string& raw = req.raw_path();
    const bool path_stripped = path.starts_with(prefix);
    const bool raw_stripped = raw.empty() || raw.starts_with(prefix);
    if (!path_stripped || !raw_stripped) return NotFound(w, req);
    next(w, req.WithPath(path.substr(prefix.size()), raw.empty() ? "" : raw.substr(prefix.size())));
  };
}

}  // namespace platform::http
