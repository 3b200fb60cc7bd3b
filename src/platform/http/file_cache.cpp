#include "platform/http/file_cache.h"

#include <sys/stat.h>

#include <string>

#include "platform/http/http_date.h"
#include "platform/http/mime_types.h"
#include "platform/http/sniff.h"

namespace platform::http {
namespace {

std::optional<std::string_view> TypeOf(const std::string& path, const CachedFile& entry) {
  if (const std::size_t dot = path.rfind('.'); dot != std::string::npos && dot > path.rfind('/')) {
    if (std::string_view type = TypeByExtension(std::string_view(path).substr(dot)); !type.empty()) return type;
  }
  if (entry.content) return DetectContentType(*entry.content);
  Result<std::string> head = entry.file->ReadAt(0, kSniffLength);
  if (!head) return std::nullopt;
  return DetectContentType(*head);
}

std::shared_ptr<const CachedFile> Describe(const std::string& path, std::shared_ptr<const File> file) {
  auto entry = std::make_shared<CachedFile>();
  entry->file = std::move(file);
  const File& f = *entry->file;
  if (f.ModifiedAt() != 0) entry->last_modified = FormatHttpDate(f.ModifiedAt());
  entry->length = std::to_string(f.size());
  if (f.IsDirectory()) return entry;
  if (f.size() <= FileCache::kKeptContent) {
    // A file that reads shorter than it was has shrunk since; its answers read it and find out.
    if (Result<std::string> all = f.ReadAt(0, f.size()); all && all->size() == f.size()) {
      entry->content = std::move(*all);
    }
  }
  entry->type = TypeOf(path, *entry);
  return entry;
}

}  // namespace

std::expected<std::shared_ptr<const CachedFile>, File::OpenError> FileCache::Open(const std::string& path) {
  struct stat now {};
  const bool exists = ::stat(path.c_str(), &now) == 0;
  if (std::shared_ptr<const CachedFile> cached = Find(path)) {
    if (exists && cached->file->IsCurrent(now)) return cached;
    Forget(path);
  }
  // Opened afresh, failures included, so that they are told exactly as when nothing is cached.
  auto file = File::Open(path);
  if (!file) return std::unexpected(std::move(file.error()));
  std::shared_ptr<const CachedFile> entry = Describe(path, std::move(*file));
  if (entry->file->ChangedAt() <= std::chrono::system_clock::now() - settle_) Place(path, entry);
  return entry;
}

std::shared_ptr<const CachedFile> FileCache::Find(const std::string& path) {
  std::lock_guard lock(mu_);
  const auto it = entries_.find(path);
  return it == entries_.end() ? nullptr : it->second;
}

// Place adds or replaces the entry for `path`. A full cache first drops some other entry: the files
// served are few, so a full cache means many names are asked for, and which one goes matters little.
void FileCache::Place(const std::string& path, std::shared_ptr<const CachedFile> entry) {
  std::lock_guard lock(mu_);
  if (!entries_.empty() && entries_.size() >= capacity_ && !entries_.contains(path)) entries_.erase(entries_.begin());
  entries_.insert_or_assign(path, std::move(entry));
}

void FileCache::Forget(const std::string& path) {
  std::lock_guard lock(mu_);
  entries_.erase(path);
}

}  // namespace platform::http
