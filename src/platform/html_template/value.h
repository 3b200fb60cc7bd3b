// Value: the loosely typed data that templates read.
//
// One variant keeps apart the kinds that callers bind: 32- and 64-bit integers, text, timestamps, lists
// and string-keyed maps (kept in key order, which is also the order `range` walks them in).
//
//   Value::Map row{{"ID", Value(std::int32_t{7})}, {"CustomerName", Value("Ann")}};
//   Value page(Value::Map{{"Quotes", Value(Value::List{Value(row)})}});
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/base/timestamp.h"

namespace platform::html_template {

class Value {
 public:
  using List = std::vector<Value>;
  using Map = std::map<std::string, Value, std::less<>>;
  using Null = std::monostate;

  Value() = default;  // null
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(std::int32_t i) : v_(i) {}
  Value(std::int64_t i) : v_(i) {}
  Value(double d) : v_(d) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(Timestamp t) : v_(t) {}
  Value(List l) : v_(std::make_shared<const List>(std::move(l))) {}
  Value(Map m) : v_(std::make_shared<const Map>(std::move(m))) {}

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
  const Value* Find(std::string_view key) const {
    const Map* m = Get<Map>();
    if (m == nullptr) return nullptr;
    auto it = m->find(key);
    return it == m->end() ? nullptr : &it->second;
  }

  // The variant itself, for visitors. Lists and maps are shared and immutable, so copies are cheap.
  using Variant = std::variant<Null, bool, std::int32_t, std::int64_t, double, std::string, Timestamp,
                               std::shared_ptr<const List>, std::shared_ptr<const Map>>;
  const Variant& variant() const { return v_; }

 private:
  Variant v_;
};

}  // namespace platform::html_template
