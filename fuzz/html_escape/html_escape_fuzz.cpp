// html_escape: the escaping oracle. A fixed set of page shapes (every context a value can be printed in,
// and the shipped page and letters) runs twice: once with fuzzed data and once with plain data of the
// same lengths (every byte an "x"). An HTML5 parser reads both outputs; any element, event handler,
// style, srcdoc document or script-running URL that only the fuzzed output has is a finding, as fatal as a
// crash. Data never changes which templates run, so both outputs differ in texts and values alone. A
// template the engine refuses with an error is no finding.
//
// Input: the first byte picks the shape; the rest, split at each 0xFF byte, gives the texts of the data.
// Shapes keep their places, so a saved input always picks the same shape.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "active_content.h"
#include "lumo/templates/template_manager.h"
#include "platform/base/byte_sink.h"
#include "platform/html_template/template.h"

namespace {

using platform::html_template::Set;
using platform::html_template::Value;

// Texts hands out the data's texts in order, starting again from the first when they run out.
class Texts {
 public:
  explicit Texts(std::span<const std::string> texts) : texts_(texts) {}
  Value Next() { return texts_.empty() ? Value("") : Value(texts_[next_++ % texts_.size()]); }

 private:
  std::span<const std::string> texts_;
  std::size_t next_ = 0;
};

// The data every inline shape gets: X and Y, and L, a list of both.
Value InlineData(Texts texts) {
  Value x = texts.Next();
  Value y = texts.Next();
  return Value(Value::Map{{"X", x}, {"Y", y}, {"L", Value(Value::List{x, y})}});
}

Value QuoteRow(Texts& texts, std::int64_t days_until) {
  Value::Map row;
  for (const char* key : {"Username", "EnquiryRef", "CustomerName", "CustomerEmail", "DateIssued", "ValidUntil",
                          "ValidUntilRelative", "LatestReminderSent", "LatestReminderType"}) {
    row.insert_or_assign(key, texts.Next());
  }
  row.insert_or_assign("ID", Value(std::int32_t{1}));
  row.insert_or_assign("EnquiryID", Value(std::int32_t{2}));
  row.insert_or_assign("DaysUntilExpiry", Value(days_until));
  row.insert_or_assign("DaysSinceExpiry", Value(-days_until));
  return Value(std::move(row));
}

Value QuotesPageData(Texts texts) {
  Value::List expiring{QuoteRow(texts, 0), QuoteRow(texts, 3)};
  Value::List expired{QuoteRow(texts, -12)};
  return Value(Value::Map{{"ExpiringSoonQuotes", Value(std::move(expiring))},
                          {"RecentlyExpiredQuotes", Value(std::move(expired))},
                          {"User", texts.Next()}});
}

Value LetterData(Texts texts) {
  Value::Map data;
  for (const char* key : {"CustomerName", "QuoteRef", "SubmissionDate", "ExpiryDate"})
    data.insert_or_assign(key, texts.Next());
  return Value(std::move(data));
}

// The inline shapes: each context a page can print a value in, as the escaper's own tests list them.
constexpr std::string_view kInlineShapes[] = {
    "<p>{{.X}}</p><p title=\"{{.Y}}\">{{.Y}}</p>",
    "<title>{{.X}}</title><textarea>{{.Y}}</textarea>",
    "<p>{{.X}}<!-- {{.Y}} --></p>",
    "<input {{.X}}><input {{.Y}}=\"v\"><a {{.X}}={{.Y}}>",
    "<input value=\"{{.X}}\"><input value='{{.Y}}'><input value={{.X}} name=n>",
    "<a href=\"{{.X}}\">a</a><img src={{.Y}}><form action='{{.X}}'></form>",
    "<a href=\"/p/{{.X}}\">a</a><a href=\"/search?q={{.X}}&x={{.Y}}\">b</a><a href=\"{{.X}}{{.Y}}\">c</a>",
    "<a href=\"javascript:f('{{.X}}')\">a</a><a href=' JavaScript:f({{.Y}})'>b</a>",
    "<svg><a xlink:href=\"{{.X}}\"><text>{{.Y}}</text></a></svg><a data-url=\"{{.Y}}\">d</a>",
    "<iframe srcdoc=\"{{.X}}\"></iframe>",
    "<script>var x = {{.X}}; var y = '{{.Y}}'; var z = \"{{.X}}\"; var t = `{{.Y}}`;</script>",
    "<script>var r = /{{.X}}/; // {{.Y}}\nf(1 - {{.X}});</script>",
    "<script type=\"\">{{.X}}</script><script type=\"text/template\">{{.Y}}</script>",
    "<button onclick=\"f({{.X}})\">a</button><button onclick='f(\"{{.Y}}\")'>b</button>"
    "<button onclick=\"f(&quot;{{.X}}&quot;)\">c</button><button onclick={{.Y}}>d</button>",
    "<p style=\"color: {{.X}}\">a</p><p style=\"background: url('{{.Y}}')\">b</p>",
    "<style>p { color: {{.X}} } p::after { content: '{{.Y}}' } q { font-family: \"{{.X}}\" }"
    " r { background: url({{.Y}}) } /* {{.X}} */</style>",
    "{{define \"v\"}}{{.}}{{end}}<p>{{template \"v\" .X}}</p><a href=\"{{template \"v\" .X}}\" "
    "title={{template \"v\" .Y}}>a</a><script>var v = {{template \"v\" .Y}};</script>",
    "<ul>{{range .L}}<li><a href=\"{{.}}\" title={{.}}>{{.}}</a></li>{{end}}</ul>",
    // Shapes that are easy to misread: a URL scheme assembled from data and template text, markup inside
    // srcdoc (both refused, so they prove the refusal holds), a meta refresh URL, scripts whose "/" or
    // HTML-comment markers take reading, and character references in handlers, in any case, without ";".
    "<a href=\"{{.X}}:{{.Y}}\">a</a><a href=\"{{.Y}}://{{.X}}/\">b</a>",
    "<iframe srcdoc=\"<script>{{.X}}</script><a href=&quot;{{.Y}}&quot;>a</a>\"></iframe>",
    "<meta http-equiv=\"refresh\" content=\"0;url={{.X}}\">",
    "<script>if (x) /\"/.test(s); var v = {{.X}};</script><script>var r = /[/\"]/; var w = {{.Y}};</script>",
    "<script>f(); <!-- it's\nvar v = {{.X}};\n--> it's\nvar w = {{.Y}};</script>",
    "<button onclick=\"f(&QUOT;{{.X}}&QUOT;)\">a</button><button onclick=\"f(&quot{{.Y}}&quot)\">b</button>",
};

// Inline shapes added after the page and the letters, so that every shape before them keeps its place: the
// shapes of what the tracker once misread, now read as the browser does or refused. svg content, scripts
// with U+2028, "#!" and "for await", script text a value could complete, a refresh written in two values,
// schemes written in pieces, a mailto: address, and a raw text element.
constexpr std::string_view kLaterInlineShapes[] = {
    "<svg><g class=\"{{.X}}\"><rect transform=\"translate({{.Y}} 0)\"/><title>{{.X}}</title></g></svg><p>{{.Y}}</p>",
    "<script>// c\xE2\x80\xA8 `\n`; var v = {{.X}}; //`</script><script>#!'\nvar w = {{.Y}}; //'</script>",
    "<script>async function f() { for await (x of y) /'/; var v = {{.X}}; //'\n}</script>",
    "<script>var s = \"<!-{{.X}}\"; var t = '</scrip{{.Y}}';</script>",
    "<meta http-equiv=\"refresh\" content=\"{{.X}}{{.Y}}\">",
    "<a href=\"java{{/* */}}script:f({{.X}})\">a</a><a href=\"java&#9;script:f('{{.Y}}')\">b</a>",
    "<a href=\"mailto:{{.X}}?subject={{.Y}}\">m</a>",
    "<xmp><p title=\"</xmp><img src=x onerror={{.X}}>\"></xmp>",
};

// Shape is one template to run with data built from the fuzzed texts.
struct Shape {
  std::string name;
  std::function<platform::Status(platform::ByteSink&, const Value&)> render;
  std::function<Value(Texts)> data;
};

std::vector<Shape> BuildShapes() {
  std::vector<Shape> shapes;
  auto add_inline = [&shapes](std::string_view text) {
    auto set = std::make_shared<Set>("t");
    if (auto st = set->Parse("t", text); !st) {
      std::fprintf(stderr, "oracle: shape does not parse: %s\n", st.error().message().c_str());
      std::abort();
    }
    shapes.push_back({std::string(text),
                      [set](platform::ByteSink& out, const Value& data) { return set->Execute(out, "t", data); },
                      InlineData});
  };
  for (const std::string_view text : kInlineShapes) add_inline(text);
  auto pages = lumo::templates::TemplateManager::New(LUMO_SOURCE_DIR "/templates");
  if (!pages) {
    std::fprintf(stderr, "oracle: %s\n", pages.error().message().c_str());
    std::abort();
  }
  shapes.push_back({"quotes/index.html",
                    [pages = *pages](platform::ByteSink& out, const Value& data) {
                      return pages->Render(out, "quotes/index.html", data);
                    },
                    QuotesPageData});
  for (const char* letter : {"first_reminder.html", "second_reminder.html", "final_reminder.html"}) {
    auto set = std::make_shared<Set>(letter);
    if (auto st = set->ParseFile(std::string(LUMO_SOURCE_DIR "/templates/quotes/") + letter); !st) {
      std::fprintf(stderr, "oracle: %s\n", st.error().message().c_str());
      std::abort();
    }
    shapes.push_back(
        {letter, [set, letter](platform::ByteSink& out, const Value& data) { return set->Execute(out, letter, data); },
         LetterData});
  }
  for (const std::string_view text : kLaterInlineShapes) add_inline(text);
  return shapes;
}

const std::vector<Shape>& Shapes() {
  static const std::vector<Shape> shapes = BuildShapes();
  return shapes;
}

// PlainContent is the active content of a shape run with plain texts as long as `texts` (every byte an
// "x"), or nothing when the engine refuses that run. It depends on the shape and the lengths alone, which
// most of the fuzzer's mutations keep, so it is remembered rather than rendered and parsed again.
const std::optional<std::vector<std::string>>& PlainContent(std::size_t shape, std::span<const std::string> texts) {
  static std::map<std::vector<std::size_t>, std::optional<std::vector<std::string>>> known;
  std::vector<std::size_t> key{shape};
  for (const std::string& t : texts) key.push_back(t.size());
  if (const auto found = known.find(key); found != known.end()) return found->second;

  if (known.size() >= 10'000) known.clear();  // bounds the memory
  std::vector<std::string> plain_texts;
  for (const std::string& t : texts) plain_texts.emplace_back(t.size(), 'x');
  platform::StringSink out;
  std::optional<std::vector<std::string>> content;
  if (Shapes()[shape].render(out, Shapes()[shape].data(Texts(plain_texts)))) {
    content = lumo::fuzz::ActiveContent(out.str());
  }
  return known.emplace(std::move(key), std::move(content)).first->second;
}

std::vector<std::string> SplitTexts(std::string_view input) {
  std::vector<std::string> texts;
  for (std::size_t at = 0;;) {
    const std::size_t end = input.find('\xff', at);
    texts.emplace_back(input.substr(at, end - at));
    if (end == std::string_view::npos) return texts;
    at = end + 1;
  }
}

std::string Quoted(std::string_view s) {
  std::string out = "\"";
  for (const unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

void Report(const Shape& shape, std::span<const std::string> texts, const std::string& html,
            const std::vector<std::string>& plain, const std::vector<std::string>& fuzzed) {
  std::fprintf(stderr, "oracle: data turned into active content\nshape: %s\ndata:", shape.name.c_str());
  for (const std::string& t : texts) std::fprintf(stderr, " %s", Quoted(t).c_str());
  auto join = [](const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& e : v) s += e + " ";
    return s;
  };
  std::fprintf(stderr, "\nplain:  %s\nfuzzed: %s\noutput: %s\n", join(plain).c_str(), join(fuzzed).c_str(),
               html.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 4096) return 0;
  const std::vector<Shape>& shapes = Shapes();
  const std::size_t shape = data[0] % shapes.size();
  const std::vector<std::string> texts =
      SplitTexts(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));

  platform::StringSink fuzzed_out;
  if (!shapes[shape].render(fuzzed_out, shapes[shape].data(Texts(texts)))) return 0;
  const std::optional<std::vector<std::string>>& plain = PlainContent(shape, texts);
  if (!plain) return 0;
  const std::vector<std::string> fuzzed = lumo::fuzz::ActiveContent(fuzzed_out.str());
  if (fuzzed != *plain) Report(shapes[shape], texts, fuzzed_out.str(), *plain, fuzzed);
  return 0;
}
