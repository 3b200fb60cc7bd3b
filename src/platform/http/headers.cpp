#include "platform/http/headers.h"

#include <algorithm>

namespace platform::http {

bool EqualFold(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

std::optional<std::string_view> Headers::Find(std::string_view name) const {
  for (const auto& [key, value] : fields_) {
    if (EqualFold(key, name)) return value;
  }
  return std::nullopt;
}

std::string_view Headers::Get(std::string_view name) const { return Find(name).value_or(""); }

std::vector<std::string_view> Headers::Values(std::string_view name) const {
  std::vector<std::string_view> values;
  for (const auto& [key, value] : fields_) {
    if (EqualFold(key, name)) values.push_back(value);
  }
  return values;
}

void Headers::Set(std::string_view name, std::string_view value) {
  Del(name);
  Add(name, value);
}

void Headers::Add(std::string_view name, std::string_view value) {
  // Requests and answers carry a handful of fields: room for them at once spares growing a field at a time.
  constexpr std::size_t kUsualFields = 8;
  if (fields_.capacity() == 0) fields_.reserve(kUsualFields);
  fields_.emplace_back(name, value);
}

void Headers::Del(std::string_view name) {
  std::erase_if(fields_, [&](const Field& field) { return EqualFold(field.first, name); });
}

}  // namespace platform::http
