#include "platform/html_template/value_text.h"

namespace platform::html_template {

std::string DefaultText(const Value& v) {
  std::string out;
  AppendDefaultText(v, out);
  return out;
}

void AppendDefaultText(const Value&, std::string&) {}

}  // namespace platform::html_template
