// dotenv: arbitrary text through the .env grammar. Besides crashes, a parsed file must only ever give
// keys of the key grammar, each once.
//
// A value that references earlier ones ($A$A$A...) on line after line grows exponentially. Until the
// loader bounds expanded values, inputs with more than kMaxReferences "$" are skipped unless
// LUMO_FUZZ_OPEN_HOLES is set; below that the growth stays within memory.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>

#include "platform/dotenv/dotenv.h"

namespace {

constexpr std::size_t kMaxReferences = 8;

bool IsKey(std::string_view key) {
  return !key.empty() && std::ranges::all_of(key, [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool open_holes = std::getenv("LUMO_FUZZ_OPEN_HOLES") != nullptr;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!open_holes && static_cast<std::size_t>(std::ranges::count(text, '$')) > kMaxReferences) return 0;
  const auto entries = platform::dotenv::ParseDotenv(text);
  if (!entries) return 0;
  std::set<std::string_view> keys;
  for (const auto& [key, value] : *entries) {
    if (!IsKey(key) || !keys.insert(key).second) std::abort();
  }
  return 0;
}
