/*
 * Keeps a string-keyed map as a sorted key list, which maps of one shape can share, and a vector
 * of values in the same order. A lookup is a binary search for the key's position, then an index
 * into the values. Each key list gets its own number when it is made, and a hint pairs that number
 * with a position so that a later lookup can skip the search.
 */
#include "platform/html_template/value.h"

#include <algorithm>

namespace platform::html_template {
namespace {

// Shape ids start at 1 so that a hint of 0 never matches.
std::uint64_t NextShapeId() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

const std::shared_ptr<const MapKeys>& NoKeys() {
  static const std::shared_ptr<const MapKeys> kNone = MapKeys::Make({});
  return kNone;
}

}  // namespace

MapKeys::MapKeys(std::vector<std::string> names) : names_(std::move(names)), id_(NextShapeId()) {}

std::shared_ptr<const MapKeys> MapKeys::Make(std::vector<std::string> keys) {
  // greater_equal rejects a repeated key as well as a descending one: {"a", "a"} and {"b", "a"}
  // give nullptr, while {"a", "b"} and an empty list pass.
  if (std::adjacent_find(keys.begin(), keys.end(), std::greater_equal<>()) != keys.end()) return nullptr;
  return std::shared_ptr<const MapKeys>(new MapKeys(std::move(keys)));
}

std::size_t MapKeys::IndexOf(std::string_view key) const {
  auto it = std::lower_bound(names_.begin(), names_.end(), key);
  return it != names_.end() && *it == key ? static_cast<std::size_t>(it - names_.begin()) : names_.size();
}

Map::Map() : keys_(NoKeys()) {}

Map::Map(std::initializer_list<std::pair<std::string, Value>> entries) {
  std::vector<const std::pair<std::string, Value>*> sorted;
  sorted.reserve(entries.size());
  for (const auto& e : entries) sorted.push_back(&e);
  std::stable_sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->first < b->first; });
  std::vector<std::string> names;
  names.reserve(sorted.size());
  values_.reserve(sorted.size());
  for (const auto* e : sorted) {
    if (!names.empty() && names.back() == e->first) continue;  // the first of equal keys stays
    names.push_back(e->first);
    values_.push_back(e->second);
  }
  keys_ = MapKeys::Make(std::move(names));
}

Map::Map(std::shared_ptr<const MapKeys> keys, std::vector<Value> values)
    : keys_(std::move(keys)), values_(std::move(values)) {
  // Missing values become null and surplus ones are dropped, since a hinted Find indexes values_
  // by key position without a bounds check.
  values_.resize(keys_->names().size());
}

const Value& Map::at(std::string_view key) const {
  static const Value kNull;
  const Value* v = Find(key);
  return v != nullptr ? *v : kNull;
}

const Value* Map::Find(std::string_view key) const {
  const std::size_t i = keys_->IndexOf(key);
  return i < values_.size() ? &values_[i] : nullptr;
}

const Value* Map::FindAndRemember(std::string_view key, const KeyHint& hint) const {
  const std::size_t i = keys_->IndexOf(key);
  if (i >= values_.size()) return nullptr;
  if (i <= KeyHint::kPositionMask) {
    // One word holds both parts, so a concurrent reader never pairs one shape's id with another's
    // position: id 3 at position 2 is stored as 196610.
    hint.packed_.store(keys_->id() << KeyHint::kPositionBits | i, std::memory_order_relaxed);
  }
  return &values_[i];
}

void Map::insert_or_assign(std::string key, Value value) {
  std::vector<std::string> names = keys_->names();
  auto at = std::lower_bound(names.begin(), names.end(), key);
  const auto i = static_cast<std::size_t>(at - names.begin());
  if (at != names.end() && *at == key) {
    values_[i] = std::move(value);
    return;
  }
  // Other maps may share the old list, so the new key goes into a copy. The index i was taken
  // earlier because this insert invalidates at.
  names.insert(at, std::move(key));
  values_.insert(values_.begin() + static_cast<std::ptrdiff_t>(i), std::move(value));
  keys_ = MapKeys::Make(std::move(names));
}

}  // namespace platform::html_template
