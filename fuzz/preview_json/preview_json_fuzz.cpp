// preview_json: arbitrary text through the preview tool's JSON → template data conversion, and the
// converted data printed in the contexts that write every kind of value (HTML text, a script literal, a
// URL), as a preview with sample data does.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "platform/base/byte_sink.h"
#include "platform/html_template/template.h"
#include "tools/lumo_render/json_value.h"

namespace {

using platform::html_template::Set;

std::unique_ptr<Set> MakePage() {
  auto set = std::make_unique<Set>("page");
  if (!set->Parse("page",
                  "<p>{{.}}</p><script>var d = {{.}};</script><a href=\"/q?d={{.}}\">{{printf \"%v\" .}}</a>")) {
    std::abort();
  }
  return set;
}

const Set& Page() {
  static const std::unique_ptr<Set> set = MakePage();
  return *set;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto value = lumo::render::JsonToValue(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!value) return 0;
  platform::StringSink out;
  (void)Page().Execute(out, "page", *value);
  return 0;
}
