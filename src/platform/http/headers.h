// Headers: the header fields of a request or a response, looked up without regard to case.
//
// Fields keep the order and spelling in which they were added, so an answer goes out as its handler built
// it. A name may occur several times (Add); Set replaces every occurrence.
//
//   Headers h;
//   h.Set("Content-Type", "text/plain; charset=utf-8");
//   h.Get("content-type");  // "text/plain; charset=utf-8"
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::http {

// EqualFold compares two ASCII texts without regard to case.
bool EqualFold(std::string_view a, std::string_view b);

class Headers {
 public:
  using Field = std::pair<std::string, std::string>;

  // Get is the value of the first field named `name`, or the empty text.
  std::string_view Get(std::string_view name) const;
  // Find is the value of the first field named `name`, or nothing when there is none.
  std::optional<std::string_view> Find(std::string_view name) const;
  bool Has(std::string_view name) const { return Find(name).has_value(); }
  // Values lists every field named `name` in order.
  std::vector<std::string_view> Values(std::string_view name) const;

  // Set replaces every field named `name` by one field with `value`.
  void Set(std::string_view name, std::string_view value);
  // Add appends a field, keeping any earlier one of the same name.
  void Add(std::string_view name, std::string_view value);
  // Del removes every field named `name`.
  void Del(std::string_view name);

  const std::vector<Field>& fields() const { return fields_; }

 private:
  std::vector<Field> fields_;
};

}  // namespace platform::http
