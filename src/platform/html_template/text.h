// Text: the text of a template value.
//
// A text of up to kInlineCapacity bytes is held in the object itself, a longer one in a heap block of its
// own length. The records a page shows are made mostly of short texts (names, e-mail addresses, dates, a
// few words of wording), most of them longer than the 15 bytes a std::string holds in place, so a page of
// them would otherwise allocate for nearly every field of every row.
//
//   Text date("2025-03-05T00:00:00Z");   // held in place
//   std::string_view v = date;            // its bytes, for as long as `date` lives unchanged
#pragma once

#include <compare>
#include <cstddef>
#include <cstring>
#include <iosfwd>
#include <string_view>

namespace platform::html_template {

class Text {
 public:
  static constexpr std::size_t kInlineCapacity = 31;

  Text() noexcept { raw_[kTag] = 0; }
  explicit Text(std::string_view s) { Assign(s); }
  Text(const Text& other) { Assign(other.view()); }
  Text(Text&& other) noexcept { Steal(other); }
  Text& operator=(const Text& other) {
    if (this != &other) *this = Text(other);
    return *this;
  }
  Text& operator=(Text&& other) noexcept {
    if (this != &other) {
      Release();
      Steal(other);
    }
    return *this;
  }
  ~Text() { Release(); }

  const char* data() const { return OnHeap() ? Heap().data : reinterpret_cast<const char*>(raw_); }
  std::size_t size() const { return OnHeap() ? Heap().size : raw_[kTag]; }
  bool empty() const { return size() == 0; }
  std::string_view view() const { return OnHeap() ? std::string_view(Heap().data, Heap().size) : InlineView(); }
  operator std::string_view() const { return view(); }

  friend bool operator==(const Text& a, const Text& b) { return a.view() == b.view(); }
  friend bool operator==(const Text& a, std::string_view b) { return a.view() == b; }
  friend std::strong_ordering operator<=>(const Text& a, const Text& b) { return a.view() <=> b.view(); }
  friend std::ostream& operator<<(std::ostream& out, const Text& t);

 private:
  // The last byte tells the two forms apart: the length of a text held in place, or kOnHeap.
  static constexpr std::size_t kTag = kInlineCapacity;
  static constexpr unsigned char kOnHeap = 0xFF;
  struct HeapBlock {
    char* data;
    std::size_t size;
  };

  bool OnHeap() const { return raw_[kTag] == kOnHeap; }
  HeapBlock Heap() const {
    HeapBlock block;
    std::memcpy(&block, raw_, sizeof block);
    return block;
  }
  std::string_view InlineView() const { return {reinterpret_cast<const char*>(raw_), raw_[kTag]}; }
  void Assign(std::string_view s) {
    if (s.size() <= kInlineCapacity) {
      if (!s.empty()) std::memcpy(raw_, s.data(), s.size());  // an empty view's data may be null
      raw_[kTag] = static_cast<unsigned char>(s.size());
    } else {
      AssignOnHeap(s);
    }
  }
  void AssignOnHeap(std::string_view s);
  // Steal takes `other`'s bytes or block and leaves it empty.
  void Steal(Text& other) noexcept {
    std::memcpy(raw_, other.raw_, sizeof raw_);
    other.raw_[kTag] = 0;
  }
  void Release() noexcept {
    if (OnHeap()) delete[] Heap().data;
  }

  alignas(HeapBlock) unsigned char raw_[kInlineCapacity + 1];
};

static_assert(sizeof(Text) == 32, "a Text is as large as a std::string and no larger");

}  // namespace platform::html_template
