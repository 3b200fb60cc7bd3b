#include "active_content.h"

#include <gumbo.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>
#include <memory>

#include "js_skeleton.h"
#include "platform/html_template/html_names.h"

namespace lumo::fuzz {
namespace {

// The names that decide what runs (URL attributes, the event handler rule, the elements whose text is a
// script or a style sheet) are the escaper's own lists: a name added there is checked here too.
using platform::html_template::ContentOf;
using platform::html_template::ElementContent;
using platform::html_template::IsEventHandler;
using platform::html_template::IsUrlAttribute;

// CSS that fetches a resource or runs script; compared case-insensitively. Each needs punctuation that
// escaped data never carries, so a bare word such as "-moz-binding" printed as a value is no construct.
constexpr std::array<std::string_view, 4> kCssConstructs = {"url(", "expression(", "@import", "javascript:"};

std::string Lower(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// UrlScheme reads a URL's scheme the way a browser's URL parser does: leading C0 controls and spaces are
// dropped, tabs and line breaks anywhere are ignored, letters are folded. Empty when there is none.
std::string UrlScheme(std::string_view url) {
  std::string s;
  for (const char c : url) {
    if (c == '\t' || c == '\n' || c == '\r') continue;
    if (s.empty() && static_cast<unsigned char>(c) <= 0x20) continue;
    s.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return "";
  const std::size_t end = s.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789+-.");
  if (end == std::string::npos || s[end] != ':') return "";
  return s.substr(0, end);
}

// PercentDecoded is a javascript: URL's script as the browser runs it.
std::string PercentDecoded(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

bool IsRunningScheme(std::string_view scheme) {
  return scheme == "javascript" || scheme == "vbscript" || scheme == "data";
}

// RefreshUrl is the URL part of a meta refresh's content ("5; url=/next"), or the empty text.
std::string_view RefreshUrl(std::string_view content) {
  const std::size_t sep = content.find_first_of(";,");
  if (sep == std::string_view::npos) return {};
  std::string_view rest = content.substr(sep + 1);
  rest.remove_prefix(std::min(rest.find_first_not_of(" \t\n\f\r"), rest.size()));
  if (Lower(rest.substr(0, 3)) == "url") {
    rest.remove_prefix(3);
    rest.remove_prefix(std::min(rest.find_first_not_of(" \t\n\f\r"), rest.size()));
    if (rest.starts_with('=')) rest.remove_prefix(1);
  }
  rest.remove_prefix(std::min(rest.find_first_not_of(" \t\n\f\r'\""), rest.size()));
  return rest;
}

void AddCss(std::string_view css, std::vector<std::string>& out) {
  const std::string lower = Lower(css);
  for (const std::string_view construct : kCssConstructs) {
    for (std::size_t at = lower.find(construct); at != std::string::npos; at = lower.find(construct, at + 1)) {
      out.push_back("css:" + std::string(construct));
    }
  }
}

// LocalName is an element's name in lower case, without its namespace.
std::string LocalName(const GumboElement& e) {
  if (e.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(e.tag);
  GumboStringPiece original = e.original_tag;
  gumbo_tag_from_original_text(&original);
  return Lower(std::string_view(original.data, original.length));
}

std::string TagName(const GumboElement& e) {
  const std::string name = LocalName(e);
  if (e.tag_namespace == GUMBO_NAMESPACE_SVG) return "svg:" + name;
  if (e.tag_namespace == GUMBO_NAMESPACE_MATHML) return "math:" + name;
  return name;
}

void AddText(const GumboNode& node, std::string& out) {
  if (node.type == GUMBO_NODE_TEXT || node.type == GUMBO_NODE_CDATA || node.type == GUMBO_NODE_WHITESPACE) {
    out.append(node.v.text.text);
  }
}

void AddDocument(std::string_view html, std::vector<std::string>& out);

void AddAttributes(const GumboElement& e, const std::string& tag, std::vector<std::string>& out) {
  bool refresh = false;
  for (unsigned i = 0; i < e.attributes.length; ++i) {
    const auto& a = *static_cast<const GumboAttribute*>(e.attributes.data[i]);
    refresh |= Lower(a.name) == "http-equiv" && Lower(a.value) == "refresh";
  }
  for (unsigned i = 0; i < e.attributes.length; ++i) {
    const auto& a = *static_cast<const GumboAttribute*>(e.attributes.data[i]);
    const std::string name = Lower(a.name);
    const std::string where = tag + "@" + name;
    if (IsEventHandler(name)) {
      out.push_back(where + ":" + JsSkeleton(a.value));
    } else if (name == "style") {
      out.push_back(where);
      AddCss(a.value, out);
    } else if (name == "srcdoc") {
      out.push_back(where + "[");
      AddDocument(a.value, out);
      out.push_back("]");
    } else if (IsUrlAttribute(name) || IsUrlAttribute(name.substr(name.find(':') + 1)) ||
               (refresh && name == "content")) {
      const std::string_view url = name == "content" ? RefreshUrl(a.value) : std::string_view(a.value);
      const std::string scheme = UrlScheme(url);
      if (scheme == "javascript") {
        out.push_back(where + "=javascript:" + JsSkeleton(PercentDecoded(url.substr(url.find(':') + 1))));
      } else if (IsRunningScheme(scheme)) {
        out.push_back(where + "=" + scheme);
      }
    }
  }
}

void AddNode(const GumboNode& node, std::vector<std::string>& out) {
  if (node.type != GUMBO_NODE_ELEMENT && node.type != GUMBO_NODE_TEMPLATE && node.type != GUMBO_NODE_DOCUMENT) {
    return;
  }
  const GumboVector& children = node.type == GUMBO_NODE_DOCUMENT ? node.v.document.children : node.v.element.children;
  if (node.type != GUMBO_NODE_DOCUMENT) {
    const GumboElement& e = node.v.element;
    const std::string tag = TagName(e);
    out.push_back("<" + tag);
    AddAttributes(e, tag, out);
    // Also in svg, whose script and style elements run and apply their text as HTML's do.
    const ElementContent content = ContentOf(LocalName(e));
    if (content == ElementContent::kStyle || content == ElementContent::kScript) {
      std::string text;
      for (unsigned i = 0; i < children.length; ++i) AddText(*static_cast<const GumboNode*>(children.data[i]), text);
      if (content == ElementContent::kStyle) {
        AddCss(text, out);
      } else {
        out.push_back("js:" + JsSkeleton(text));
      }
    }
  }
  for (unsigned i = 0; i < children.length; ++i) AddNode(*static_cast<const GumboNode*>(children.data[i]), out);
}

// Arena gives the parser its memory from a few large blocks that go with the parse. The parser makes
// thousands of small allocations per document, and each one through the sanitizer's allocator cost more
// than the template runs that the oracle checks; the parser is the oracle's reader, not code under test.
class Arena {
 public:
  static void* Allocate(void* arena, std::size_t size) { return static_cast<Arena*>(arena)->Take(size); }
  static void Release(void*, void*) {}  // all goes with the arena

 private:
  static constexpr std::size_t kBlock = 64 * 1024;

  void* Take(std::size_t size) {
    size = (size + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
    if (size > room_) {
      const std::size_t block = std::max(size, kBlock);
      blocks_.push_back(std::make_unique_for_overwrite<std::byte[]>(block));
      next_ = blocks_.back().get();
      room_ = block;
    }
    void* at = next_;
    next_ += size;
    room_ -= size;
    return at;
  }

  std::vector<std::unique_ptr<std::byte[]>> blocks_;
  std::byte* next_ = nullptr;
  std::size_t room_ = 0;
};

void AddDocument(std::string_view html, std::vector<std::string>& out) {
  Arena arena;
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = Arena::Allocate;
  options.deallocator = Arena::Release;
  options.userdata = &arena;
  // The output's memory is the arena's, released with it.
  AddNode(*gumbo_parse_with_options(&options, html.data(), html.size())->document, out);
}

}  // namespace

std::vector<std::string> ActiveContent(std::string_view html) {
  std::vector<std::string> out;
  AddDocument(html, out);
  return out;
}

}  // namespace lumo::fuzz
