#include "platform/http/headers.h"

#include <algorithm>

namespace platform::http {

bool EqualFold(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

Headers::Field Headers::field(std::size_t i) const {
  const Span& span = spans_[i];
  const std::string_view text(text_);
  return {text.substr(span.at, span.name_size), text.substr(span.at + span.name_size, span.value_size)};
}

std::optional<std::string_view> Headers::Find(std::string_view name) const {
  for (std::size_t i = 0; i < size(); ++i) {
    const Field f = field(i);
    if (EqualFold(f.name, name)) return f.value;
  }
  return std::nullopt;
}

std::string_view Headers::Get(std::string_view name) const { return Find(name).value_or(""); }

std::vector<std::string_view> Headers::Values(std::string_view name) const {
  std::vector<std::string_view> values;
  for (std::size_t i = 0; i < size(); ++i) {
    const Field f = field(i);
    if (EqualFold(f.name, name)) values.push_back(f.value);
  }
  return values;
}

void Headers::Set(std::string_view name, std::string_view value) {
  Del(name);
  Add(name, value);
}

void Headers::Add(std::string_view name, std::string_view value) {
  if (text_.size() + name.size() + value.size() <= text_.capacity()) {
    // No reallocation: a name or value viewing this list's own text stays valid while it is copied.
    text_.append(name).append(value);
  } else {
    // Growing is when the text of removed fields is dropped; the old text outlives the copies from it.
    std::string grown;
    std::size_t live = name.size() + value.size();
    for (const Span& span : spans_) live += span.name_size + span.value_size;
    grown.reserve(2 * live);
    for (Span& span : spans_) {
      const std::size_t length = span.name_size + span.value_size;
      const std::size_t moved_to = grown.size();
      grown.append(text_, span.at, length);
      span.at = static_cast<std::uint32_t>(moved_to);
    }
    grown.append(name).append(value);
    text_.swap(grown);
  }
  spans_.push_back({static_cast<std::uint32_t>(text_.size() - name.size() - value.size()),
                    static_cast<std::uint32_t>(name.size()), static_cast<std::uint32_t>(value.size())});
}

void Headers::Del(std::string_view name) {
  // The removed fields' text stays until the text next grows, so views of the other fields stay valid.
  const auto named = [&](const Span& span) {
    return EqualFold(std::string_view(text_).substr(span.at, span.name_size), name);
  };
  spans_.erase(std::remove_if(spans_.begin(), spans_.end(), named), spans_.end());
}

void Headers::Clear() {
  spans_.clear();
  text_.clear();
}

}  // namespace platform::http
