// Headers: the header fields of a request or a response, looked up without regard to case.
//
// Fields keep the order and spelling in which they were added, so an answer goes out as its handler built
// it. A name may occur several times (Add); Set replaces every occurrence. Names and values are kept back
// to back in one text, so a few fields cost one allocation and a list cleared and reused for the next
// answer costs none. A view a lookup gives lasts until a field is added beyond the text's capacity.
//
//   Headers h;
//   h.Set("Content-Type", "text/plain; charset=utf-8");
//   h.Get("content-type");  // "text/plain; charset=utf-8"
#pragma once

#include <boost/container/small_vector.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::http {

// EqualFold compares two ASCII texts without regard to case.
bool EqualFold(std::string_view a, std::string_view b);

class Headers {
 public:
  struct Field {
    std::string_view name;
    std::string_view value;
  };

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
  // Clear removes every field and keeps the storage for the next ones.
  void Clear();

  std::size_t size() const { return spans_.size(); }
  // field is the i-th field in the order they were added, i < size().
  Field field(std::size_t i) const;

 private:
  // Where a field's name lies in text_; its value follows the name directly.
  struct Span {
    std::uint32_t at;
    std::uint32_t name_size;
    std::uint32_t value_size;
  };
  // Requests and answers carry a handful of fields: room for them inside the list spares an allocation.
  static constexpr std::size_t kUsualFields = 8;

  std::string text_;
  boost::container::small_vector<Span, kUsualFields> spans_;
};

}  // namespace platform::http
