// dotenv: arbitrary text through the .env grammar. Besides crashes, a parsed file must only ever give
// keys of the key grammar, each once. Values that reference earlier ones ($A$A$A... on line after line)
// run into the loader's bound on an expanded value instead of growing without end.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>

#include "platform/dotenv/dotenv.h"

namespace {

bool IsKey(std::string_view key) {
  return !key.empty() && std::ranges::all_of(key, [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto entries = platform::dotenv::ParseDotenv(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!entries) return 0;
  std::set<std::string_view> keys;
  for (const auto& [key, value] : *entries) {
    if (!IsKey(key) || !keys.insert(key).second) std::abort();
  }
  return 0;
}
