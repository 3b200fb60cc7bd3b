/*
 * Copies text too long for in-place storage into an owned heap block, and streams either form.
 */
#include "platform/html_template/text.h"

#include <ostream>

namespace platform::html_template {

void Text::AssignOnHeap(std::string_view s) {
  const HeapBlock block{.data = new char[s.size()], .size = s.size()};
  std::memcpy(block.data, s.data(), s.size());
  std::memcpy(raw_, &block, sizeof block);
  // Byte 31 lies past the copied block, so neither overwrites the other.
  raw_[kTag] = kOnHeap;
}

std::ostream& operator<<(std::ostream& out, const Text& t) { return out << t.view(); }

}  // namespace platform::html_template
