/*
 * Open pairs a descriptor with the metadata taken from it at that moment, and the resulting object
 * owns both until its last shared owner lets go. The stored metadata is never refreshed: IsCurrent
 * compares it with a newer stat, while ReadAt reads whatever the file holds now.
 */
#include "platform/http/file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform::http {
namespace {

File::Failure Classify(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
      return File::Failure::kNotFound;
    case EACCES:
    case EPERM:
      return File::Failure::kPermission;
    default:
      return File::Failure::kOther;
  }
}

}  // namespace

std::expected<std::shared_ptr<const File>, File::OpenError> File::Open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Saved first, because building the message may change errno.
    const int err = errno;
    return std::unexpected(OpenError{Classify(err), Error("open " + path + ": " + std::strerror(err))});
  }
  struct stat st {};
  // Asking the descriptor, not the path, describes the opened file even if the name was replaced
  // meanwhile.
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(OpenError{Classify(err), Error("stat " + path + ": " + std::strerror(err))});
  }
  return std::shared_ptr<const File>(new File(fd, st));
}

File::~File() { ::close(fd_); }

std::chrono::system_clock::time_point File::ChangedAt() const {
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(stat_.st_ctim.tv_sec) + std::chrono::nanoseconds(stat_.st_ctim.tv_nsec)));
}

bool File::IsCurrent(const struct stat& now) const {
  const auto same_time = [](const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
  };
  // Inode numbers are unique only within one device, so both are compared.
  return now.st_dev == stat_.st_dev && now.st_ino == stat_.st_ino && now.st_size == stat_.st_size &&
         same_time(now.st_mtim, stat_.st_mtim) && same_time(now.st_ctim, stat_.st_ctim);
}

Result<std::string> File::ReadAt(std::uint64_t offset, std::size_t length) const {
  std::string out(length, '\0');
  std::size_t done = 0;
  while (done < length) {
    // pread leaves the descriptor's own position alone, so readers sharing this file don't disturb
    // each other.
    const ssize_t n = ::pread(fd_, out.data() + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(std::string("read: ") + std::strerror(errno));
    }
    // Ten bytes asked at offset 95 of a 100-byte file: five arrive, then zero, and the result
    // shrinks to five.
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  out.resize(done);
  return out;
}

}  // namespace platform::http
