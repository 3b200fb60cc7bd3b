// render_shapes: renders template shapes for the browser judge (scripts/fuzz_browser), many per process.
//
// Reads records from standard input, each a header line "<template bytes> <V bytes> <A bytes> <B bytes>
// <C: 0 or 1>" followed by those bytes back to back, and answers each with "OK <n>\n" and the rendered
// page, or "REFUSED <n>\n" and the error text when the template does not parse, cannot be escaped, or fails
// to execute. The data is the map {V, A, B: text; C: bool; L: a list of two numbers}, so a shape prints
// hostile text with {{.V}} (or {{.A}}{{.B}}) and branches with {{if .C}} or {{range .L}}.
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#include "platform/base/byte_sink.h"
#include "platform/html_template/template.h"

namespace {

using platform::html_template::Set;
using platform::html_template::Value;

platform::Result<std::string> Render(std::string_view text, const Value& data) {
  Set set("shape");
  if (auto st = set.Parse("shape", text); !st) return std::unexpected(st.error());
  if (auto st = set.Analyze("shape"); !st) return std::unexpected(st.error());
  platform::StringSink out;
  if (auto st = set.Execute(out, "shape", data); !st) return std::unexpected(st.error());
  return out.Take();
}

bool ReadBytes(std::size_t n, std::string& into) {
  into.resize(n);
  return n == 0 || std::fread(into.data(), 1, n, stdin) == n;
}

void Answer(std::string_view status, std::string_view body) {
  std::cout << status << ' ' << body.size() << '\n' << body;
  std::cout.flush();
}

}  // namespace

int main() {
  std::size_t lengths[4];
  int condition = 0;
  std::string fields[4];
  while (std::scanf("%zu %zu %zu %zu %d", &lengths[0], &lengths[1], &lengths[2], &lengths[3], &condition) == 5) {
    if (std::fgetc(stdin) != '\n') return 2;
    for (int i = 0; i < 4; ++i) {
      if (!ReadBytes(lengths[i], fields[i])) return 2;
    }
    const Value data(Value::Map{
        {"V", Value(fields[1])},
        {"A", Value(fields[2])},
        {"B", Value(fields[3])},
        {"C", Value(condition != 0)},
        {"L", Value(Value::List{Value(std::int64_t{1}), Value(std::int64_t{2})})},
    });
    if (auto page = Render(fields[0], data)) {
      Answer("OK", *page);
    } else {
      Answer("REFUSED", page.error().message());
    }
  }
  return 0;
}
