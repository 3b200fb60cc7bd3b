// What the process costs the machine, read from /proc when a scrape asks.
#pragma once

#include <cstdint>

namespace platform::metrics {

// ResidentBytes is the process's resident memory; 0 when it cannot be read.
std::int64_t ResidentBytes();
// OpenDescriptors counts the process's open file descriptors; 0 when they cannot be listed.
std::int64_t OpenDescriptors();

}  // namespace platform::metrics
