// FileCache: the files a file server answers from, kept open between requests while they stay unchanged.
//
// Every lookup still asks the file system for the path's current state (one stat), so a change shows at
// once as it did when every request opened the file: a file replaced under the same name (a new inode),
// rewritten, grown, shrunk or given other permissions (a new change time) is opened afresh, and a deleted
// one is gone. What is cached is the open descriptor, a small file's bytes, and what the answers say about
// the file: its content type, its date and its length, worked out once for each state of the file.
//
// File times advance in clock ticks, not continuously: a file rewritten twice within one tick to the same
// size looks unchanged. A file is therefore cached only once its last change lies `settle` in the past, so
// that any later change carries a later time; until then it is opened for every request.
//
// Lookups come from several I/O threads. The lock is held only to find or place an entry, never across a
// system call; entries are immutable and shared, so an answer in progress keeps its file whatever the
// cache does meanwhile.
//
//   FileCache cache(64);
//   auto served = cache.Open("static/app.css");
//   (*served)->type;  // "text/css; charset=utf-8"
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/http/file.h"

namespace platform::http {

// CachedFile is an open file with the parts of its answers that depend only on the file.
struct CachedFile {
  std::shared_ptr<const File> file;
  // type is the content type by the name's extension, else sniffed from the first bytes; nothing when
  // those could not be read. Directories have none.
  std::optional<std::string_view> type;
  std::string last_modified;  // the Last-Modified value; empty when dated at the epoch, a date unknown
  std::string length;         // the size in decimal
  // content is the whole file when it is small (up to kKeptContent bytes), so that answers copy it from
  // memory rather than read it.
  std::optional<std::string> content;
};

class FileCache {
 public:
  // A small file's bytes are kept with it; an answer copies a file this small into its output anyway.
  static constexpr std::size_t kKeptContent = 16 * 1024;

  // `capacity` bounds the entries, and with them the descriptors held open.
  explicit FileCache(std::size_t capacity, std::chrono::nanoseconds settle = std::chrono::seconds(1))
      : capacity_(capacity), settle_(settle) {}

  // Open is the file at `path` as it is now, from the cache when it has not changed since it was cached;
  // it fails as File::Open does.
  std::expected<std::shared_ptr<const CachedFile>, File::OpenError> Open(const std::string& path);

 private:
  std::shared_ptr<const CachedFile> Find(const std::string& path);
  void Place(const std::string& path, std::shared_ptr<const CachedFile> entry);
  void Forget(const std::string& path);

  const std::size_t capacity_;
  const std::chrono::nanoseconds settle_;
  std::mutex mu_;  // guards entries_
  std::unordered_map<std::string, std::shared_ptr<const CachedFile>> entries_;
};

}  // namespace platform::http
