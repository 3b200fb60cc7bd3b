// Value: the loosely typed data that templates read.
//
// One variant keeps apart the kinds that callers bind: 32- and 64-bit integers, text, timestamps, lists
// and string-keyed maps (kept in key order, which is also the order `range` walks them in).
//
//   Value::Map row{{"ID", Value(std::int32_t{7})}, {"CustomerName", Value("Ann")}};
//   Value page(Value::Map{{"Quotes", Value(Value::List{Value(row)})}});
//
// Many maps of one shape (a row per record, say) share one key list, made once:
//
//   static const auto kKeys = MapKeys::Make({"CustomerName", "ID"});   // in byte order
//   Value::Map row(kKeys, {Value("Ann"), Value(std::int32_t{7})});
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/base/timestamp.h"
#include "platform/html_template/text.h"

namespace platform::html_template {

class Map;

class Value {
 public:
  using List = std::vector<Value>;
  using Map = html_template::Map;
  using Null = std::monostate;

  Value() = default;  // null
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(std::int32_t i) : v_(i) {}
  Value(std::int64_t i) : v_(i) {}
  Value(double d) : v_(d) {}
  Value(Text t) : v_(std::move(t)) {}
  Value(const std::string& s) : v_(Text(s)) {}
  Value(std::string_view s) : v_(Text(s)) {}
  Value(const char* s) : v_(Text(s)) {}
  Value(Timestamp t) : v_(t) {}
  Value(List l) : v_(std::make_shared<const List>(std::move(l))) {}
  Value(Map m);
  // A map held elsewhere: maps made together may share one allocation (see the aliasing shared_ptr).
  Value(std::shared_ptr<const Map> m) : v_(std::move(m)) {}

  bool IsNull() const { return std::holds_alternative<Null>(v_); }
  // Get<T> gives the value when it holds a T (List and Map included), else nullptr.
  template <class T>
  const T* Get() const {
    if constexpr (std::is_same_v<T, List> || std::is_same_v<T, Map>) {
      auto* p = std::get_if<std::shared_ptr<const T>>(&v_);
      return p != nullptr ? p->get() : nullptr;
    } else {
      return std::get_if<T>(&v_);
    }
  }
  // Find gives the entry of a map value, or nullptr when this is no map or has no such key.
  const Value* Find(std::string_view key) const;

  // The variant itself, for visitors. Lists and maps are shared and immutable, so copies are cheap.
  using Variant = std::variant<Null, bool, std::int32_t, std::int64_t, double, Text, Timestamp,
                               std::shared_ptr<const List>, std::shared_ptr<const Map>>;
  const Variant& variant() const { return v_; }

 private:
  Variant v_;
};

// MapKeys is the key list of maps of one shape: distinct texts in byte order, and a number that tells this
// list apart from every other in the process, which lets a reader remember where a key was found.
class MapKeys {
 public:
  // Make checks that `keys` are distinct and in byte order; it gives nullptr when they are not.
  static std::shared_ptr<const MapKeys> Make(std::vector<std::string> keys);

  const std::vector<std::string>& names() const { return names_; }
  std::uint64_t id() const { return id_; }
  // IndexOf gives the position of `key`, or size() when it is not there.
  std::size_t IndexOf(std::string_view key) const;

 private:
  explicit MapKeys(std::vector<std::string> names);
  std::vector<std::string> names_;
  std::uint64_t id_;
};

// KeyHint remembers where a reader last found one key, for the next map of the same shape. Readers on
// several threads may share one; it only ever holds a position that was right for the shape it names.
class KeyHint {
 public:
  KeyHint() = default;
  KeyHint(const KeyHint&) {}  // a copy starts afresh
  KeyHint& operator=(const KeyHint&) { return *this; }

 private:
  friend class Map;
  static constexpr int kPositionBits = 16;
  static constexpr std::uint64_t kPositionMask = (std::uint64_t{1} << kPositionBits) - 1;
  mutable std::atomic<std::uint64_t> packed_{0};  // shape id << kPositionBits | position; 0: nothing yet
};

// Map is a string-keyed map of values in key order, with keys that maps of one shape share.
class Map {
 public:
  struct Entry {
    const std::string& first;
    const Value& second;
  };
  class Iterator {
   public:
    using difference_type = std::ptrdiff_t;
    using value_type = Entry;
    Iterator(const Map* map, std::size_t i) : map_(map), i_(i) {}
    Entry operator*() const { return Entry{map_->keys_->names()[i_], map_->values_[i_]}; }
    // operator-> gives an entry that lives as long as the full expression, for it->first and it->second.
    struct Arrow {
      Entry entry;
      const Entry* operator->() const { return &entry; }
    };
    Arrow operator->() const { return Arrow{**this}; }
    Iterator& operator++() {
      ++i_;
      return *this;
    }
    bool operator==(const Iterator& other) const { return i_ == other.i_; }

   private:
    const Map* map_;
    std::size_t i_;
  };

  Map();
  // A map of the given entries; of two entries with one key the first is kept.
  Map(std::initializer_list<std::pair<std::string, Value>> entries);
  // A map of the shape `keys` with `values` in key order (one value per key).
  Map(std::shared_ptr<const MapKeys> keys, std::vector<Value> values);

  std::size_t size() const { return values_.size(); }
  bool empty() const { return values_.empty(); }
  Iterator begin() const { return Iterator(this, 0); }
  Iterator end() const { return Iterator(this, values_.size()); }
  Iterator find(std::string_view key) const { return Iterator(this, keys_->IndexOf(key)); }
  // at gives the value of `key`, or null when the map has no such key.
  const Value& at(std::string_view key) const;
  // Find gives the value of `key`, or nullptr; `hint` saves the search on the next map of this shape.
  const Value* Find(std::string_view key, const KeyHint& hint) const;
  const Value* Find(std::string_view key) const;
  // insert_or_assign sets `key` to `value`. The map then has a key list of its own.
  void insert_or_assign(std::string key, Value value);

 private:
  // FindAndRemember searches for `key` and leaves its position in `hint`.
  const Value* FindAndRemember(std::string_view key, const KeyHint& hint) const;

  std::shared_ptr<const MapKeys> keys_;
  std::vector<Value> values_;
};

// A hint that names this map's shape is the whole search, so it is read where the reader is.
inline const Value* Map::Find(std::string_view key, const KeyHint& hint) const {
  const std::uint64_t packed = hint.packed_.load(std::memory_order_relaxed);
  if (packed >> KeyHint::kPositionBits == keys_->id()) return &values_[packed & KeyHint::kPositionMask];
  return FindAndRemember(key, hint);
}

inline Value::Value(Map m) : v_(std::make_shared<const Map>(std::move(m))) {}

inline const Value* Value::Find(std::string_view key) const {
  const Map* m = Get<Map>();
  return m == nullptr ? nullptr : m->Find(key);
}

}  // namespace platform::html_template
