#include "platform/metrics/process.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace platform::metrics {

std::int64_t ResidentBytes() {
  // statm: total program size, then resident pages.
  std::ifstream statm("/proc/self/statm");
  std::int64_t size = 0;
  std::int64_t resident = 0;
  if (!(statm >> size >> resident)) return 0;
  return resident * ::sysconf(_SC_PAGESIZE);
}

std::int64_t OpenDescriptors() {
  std::error_code ec;
  std::int64_t count = 0;
  for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) ++count;
  // The listing holds a descriptor of its own while it runs.
  return count > 0 ? count - 1 : 0;
}

}  // namespace platform::metrics
