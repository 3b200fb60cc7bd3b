// html_template_fuzz: parses arbitrary text as a template set and executes it against one fixed data
// value. Parse and execution errors are expected; crashes, sanitizer reports and hangs are the findings.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/base/byte_sink.h"
#include "platform/html_template/template.h"

namespace {

using platform::html_template::FuncMap;
using platform::html_template::Set;
using platform::html_template::Value;

// CappedSink discards the output but refuses it past a limit, as a client that stops reading would.
// The limit is several of the executor's 8 KiB chunks, so refusal mid-run is still reached, yet low
// enough that the loops a grown corpus is full of stop early: at 1 MiB a run over a corpus of long
// templates went at a third of the speed, with the same coverage.
class CappedSink final : public platform::ByteSink {
 public:
  platform::Status Write(std::string_view bytes) override {
    size_ += bytes.size();
    if (size_ > kLimit) return platform::Fail("output limit");
    return {};
  }

 private:
  static constexpr size_t kLimit = 64 * 1024;
  size_t size_ = 0;
};

const Value& Data() {
  static const Value kData(Value::Map{
      {"S", Value("<b>\"x\"&'y'</b>")},
      {"I", Value(std::int32_t{7})},
      {"J", Value(std::int64_t{-42})},
      {"F", Value(2.5)},
      {"B", Value(true)},
      {"N", Value()},
      {"L", Value(Value::List{Value("javascript:alert(1)"), Value(std::int64_t{1}), Value()})},
      {"M", Value(Value::Map{{"k", Value("v")}, {"Inner", Value(Value::Map{{"X", Value("</script>")}})}})},
      {"T", Value(platform::Timestamp())},
  });
  return kData;
}

const FuncMap& Funcs() {
  static const FuncMap kFuncs = {
      {"fail", [](std::span<const Value>) -> platform::Result<Value> { return platform::Fail("fail called"); }},
      {"first", [](std::span<const Value> a) -> platform::Result<Value> { return a.empty() ? Value() : a[0]; }},
  };
  return kFuncs;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 8192) return 0;  // larger inputs only slow the search down
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Set set("fuzz");
  set.AddFuncs(Funcs());
  set.set_step_limit(20000);
  if (!set.Parse("fuzz", text)) return 0;
  CappedSink sink;
  (void)set.Execute(sink, "fuzz", Data());
  (void)set.Execute(sink, "fuzz", Data());  // the second run uses the cached analysis
  return 0;
}
