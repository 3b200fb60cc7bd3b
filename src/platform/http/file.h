// File: an open, read-only file that answers can stream from.
//
// A file handler opens the file once, reads its metadata and hands the open file to the response writer,
// which may read it later on another thread (see ResponseWriter::WriteFile); shared ownership keeps the
// descriptor open until the last byte is sent.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/base/error.h"

namespace platform::http {

class File {
 public:
  // Kind of failure an Open can end in, so callers can tell "not there" from "not allowed".
  enum class Failure { kNotFound, kPermission, kOther };
  struct OpenError {
    Failure failure;
    Error error;
  };

  // Open opens `path` for reading; symbolic links are followed.
  static std::expected<std::shared_ptr<const File>, OpenError> Open(const std::string& path);

  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  bool IsDirectory() const { return S_ISDIR(stat_.st_mode); }
  std::uint64_t size() const { return static_cast<std::uint64_t>(stat_.st_size); }
  // ModifiedAt is the modification time in whole seconds since the Unix epoch.
  std::int64_t ModifiedAt() const { return stat_.st_mtim.tv_sec; }
  // ChangedAt is when the file's content or metadata last changed.
  std::chrono::system_clock::time_point ChangedAt() const;
  int fd() const { return fd_; }
  // IsCurrent tells whether `now`, a later stat of the same name, still describes this file: the same
  // inode, size, modification and change times.
  bool IsCurrent(const struct stat& now) const;

  // ReadAt reads up to `length` bytes at `offset`; a short result means the end of the file.
  [[nodiscard]] Result<std::string> ReadAt(std::uint64_t offset, std::size_t length) const;

 private:
  File(int fd, const struct stat& st) : fd_(fd), stat_(st) {}
  int fd_;
  struct stat stat_;
};

}  // namespace platform::http
