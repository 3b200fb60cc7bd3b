// Rendering the outstanding-quotes page with 1,000 quote rows: through the template manager, and through
// hand-written C++ that appends the very same bytes, reading the same page data and calling the same
// escapers. The two outputs are compared before anything is measured, so the baseline cannot drift from
// the page template. Reported per quote row; the 2-thread run renders the one shared set concurrently.
//
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMO_TESTS=OFF
//   cmake --build build/bench --target render_bench && build/bench/bench/render/render_bench
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>

#include "lumo/templates/template_manager.h"
#include "platform/base/byte_sink.h"
#include "platform/html_template/escape.h"

namespace {

using platform::html_template::Value;
namespace esc = platform::html_template::internal;

// Split evenly between the two lists, so it should stay even: PageData builds kRows / 2 rows for
// each.
constexpr int kRows = 1000;

// Rows are built as the service builds its quote rows: every row shares one key list.
Value Row(int i, std::int64_t days_until) {
  // The index i varies the rows so that both sides of the page's branches run: every fifth has no
  // email, every fourth has no reminder date, and that same fourth is the one typed "No Reminder".
  // The angle brackets, ampersand and apostrophe in the texts give the escapers something to
  // replace.
  static const char* const kTypes[] = {"No Reminder", "First Reminder", "Second Reminder", "Final Reminder"};
  static const auto kKeys = platform::html_template::MapKeys::Make(
      {"CustomerEmail", "CustomerName", "DateIssued", "DaysSinceExpiry", "DaysUntilExpiry", "EnquiryID", "EnquiryRef",
       "ID", "LatestReminderSent", "LatestReminderType", "Username", "ValidUntil", "ValidUntilRelative"});
  const bool expired = days_until < 0;
  std::string relative =
      expired ? fmt::format("expired {} days ago", -days_until) : fmt::format("expires in {} days", days_until);
  // Values are matched to kKeys by position, so a key added or moved there needs the same change
  // here.
  return Value(Value::Map(kKeys, {
                                     Value(i % 5 == 0 ? "" : fmt::format("buyer{}@customer.example", i)),
                                     Value(i % 2 == 0 ? "Harbour Water <Services>" : "Blue Gum Mining Pty Ltd"),
                                     Value("2025-02-10T00:00:00Z"),
                                     Value(-days_until),
                                     Value(days_until),
                                     Value(std::int32_t{5000 + i}),
                                     Value(fmt::format("ENQ-{} Pump seals & gaskets", 5000 + i)),
                                     Value(std::int32_t{1000 + i}),
                                     Value(i % 4 == 0 ? "" : "2025-03-01T09:30:00Z"),
                                     Value(kTypes[i % 4]),
                                     Value(i % 3 == 0 ? "Jane Smith" : "Tom O'Neil"),
                                     Value("2025-03-12T00:00:00Z"),
                                     Value(std::move(relative)),
                                 }));
}

// Half the rows expire over the coming eight days (soonest first), half expired over the last sixty.
Value PageData() {
  Value::List expiring, expired;
  // Integer division spreads the 500 rows over days 0 to 7 in rising order: i = 62 gives 496 / 500
  // = 0, i = 63 gives 504 / 500 = 1, and i = 499 gives 7. AppendWeek relies on rows of one day
  // standing together.
  for (int i = 0; i < kRows / 2; ++i) expiring.push_back(Row(i, i * 8 / (kRows / 2)));
  // Runs from -1 down to -60: i = 8 gives -1 - 480 / 500 = -1, i = 9 gives -2, and i = 499 gives
  // -1 - 59. The leading -1 keeps every row of this list in the past. Adding kRows / 2 to the row
  // number continues the IDs where the first list stopped.
  for (int i = 0; i < kRows / 2; ++i) expired.push_back(Row(i + kRows / 2, -1 - i * 60 / (kRows / 2)));
  return Value(Value::Map{{"ExpiringSoonQuotes", Value(std::move(expiring))},
                          {"RecentlyExpiredQuotes", Value(std::move(expired))},
                          {"User", Value("Jane")}});
}

// A response body that is reused between requests, as a connection's buffer would be. Like the service's
// StringSink, it lets the renderer append to its string in place.
class BufferSink final : public platform::ByteSink {
 public:
  platform::Status Write(std::string_view bytes) override {
    out.append(bytes);
    return {};
  }
  // Exposes the same string that Write appends to, so bytes arriving by either route keep their
  // order in out.
  std::string* Buffer() override { return &out; }
  std::string out;
};

// ---- The hand-written page ----

// The page data always has these keys; a missing one reads as empty, as it would in the template.
template <class T>
const T& Field(const Value& map, std::string_view key) {
  // One empty value per type T, static because the function returns a reference that must outlive
  // the call. A missing key and a value of another type both end up here, so a mistyped key raises
  // no error; it shows up as a difference in the page comparison in Shared.
  static const T kEmpty{};
  const Value* v = map.Find(key);
  const T* p = v != nullptr ? v->Get<T>() : nullptr;
  return p != nullptr ? *p : kEmpty;
}
// The view points into the row's own value and is good only while the page data lives.
std::string_view Text(const Value& row, std::string_view key) {
  return Field<platform::html_template::Text>(row, key).view();
}
// A missing number reads as 0, which the page would show as a quote expiring today.
std::int64_t Int(const Value& row, std::string_view key) { return Field<std::int64_t>(row, key); }
void AppendInt(std::int64_t v, std::string& out) { out += fmt::format_int(v).str(); }

// Writes the whole timestamp into the datetime attribute and its first ten characters as the
// visible text: 2025-02-10T00:00:00Z shows as 2025-02-10. A shorter string is shown whole, since
// substr stops at the end.
void AppendDate(std::string_view d, std::string& out) {
  if (d.empty()) {
    out += R"h(<span class="none">none</span>)h";
    return;
  }
  out += R"h(<time datetime=")h";
  esc::EscapeHtml(d, out);
  out += R"h(">)h";
  esc::EscapeHtml(d.substr(0, 10), out);
  out += "</time>";
}

void AppendTable(const Value::List& rows, std::string& out) {
  // Line breaks and indentation inside the raw strings are bytes of the page. Reformatting them,
  // or moving a break from one literal to the next without care, makes the comparison in Shared
  // fail.
  out += R"h(<div class="table-wrap">
<table class="quotes">
  <thead>
    <tr>
      <th scope="col">Reference</th>
      <th scope="col">Customer</th>
      <th scope="col">Contact</th>
      <th scope="col">Owner</th>
      <th scope="col">Issued</th>
      <th scope="col">Valid until</th>
      <th scope="col">Expiry</th>
      <th scope="col">Latest reminder</th>
    </tr>
  </thead>
  <tbody>)h";
  for (const Value& row : rows) {
    out += R"h(
    <tr>
      <th scope="row" class="ref" data-label="Reference">)h";
    esc::EscapeHtml(Text(row, "EnquiryRef"), out);
    out += R"h(</th>
      <td data-label="Customer">)h";
    esc::EscapeHtml(Text(row, "CustomerName"), out);
    out += R"h(</td>
      <td data-label="Contact">)h";
    if (const std::string_view email = Text(row, "CustomerEmail"); !email.empty()) {
      std::string url;
      // The address is first made fit for a URL and then escaped for the attribute; the link text
      // below skips the first step and escapes the plain address.
      esc::NormalizeUrl(email, url);
      out += R"h(<a href="mailto:)h";
      esc::EscapeHtml(url, out);
      out += R"h(">)h";
      esc::EscapeHtml(email, out);
      out += "</a>";
    } else {
      out += R"h(<span class="none">none</span>)h";
    }
    out += R"h(</td>
      <td data-label="Owner">)h";
    if (const std::string_view owner = Text(row, "Username"); !owner.empty()) {
      esc::EscapeHtml(owner, out);
    } else {
      out += R"h(<span class="none">none</span>)h";
    }
    out += R"h(</td>
      <td data-label="Issued">)h";
    AppendDate(Text(row, "DateIssued"), out);
    out += R"h(</td>
      <td data-label="Valid until">)h";
    AppendDate(Text(row, "ValidUntil"), out);
    out += R"h(</td>
      <td data-label="Expiry"><span class="relative)h";
    // Expired rows have negative days and so get the class as well: 1, 0 and -60 are urgent, 2 is
    // not.
    if (Int(row, "DaysUntilExpiry") <= 1) out += " relative--urgent";
    out += R"h(">)h";
    esc::EscapeHtml(Text(row, "ValidUntilRelative"), out);
    out += R"h(</span></td>
      <td data-label="Latest reminder"><span class="reminder">)h";
    if (const std::string_view type = Text(row, "LatestReminderType"); !type.empty()) {
      out += R"h(<span class="badge )h";
      // Any non-empty type other than the three tested falls through to the first-reminder badge;
      // an empty one takes the "Unknown" branch below.
      out += type == "No Reminder"       ? "badge--none"
             : type == "Final Reminder"  ? "badge--final"
             : type == "Second Reminder" ? "badge--second"
                                         : "badge--first";
      out += R"h(">)h";
      esc::EscapeHtml(type, out);
      out += "</span>";
    } else {
      out += R"h(<span class="badge badge--none">Unknown</span>)h";
    }
    if (const std::string_view sent = Text(row, "LatestReminderSent"); !sent.empty()) {
      out += R"h( <span class="sent">sent )h";
      AppendDate(sent, out);
      out += "</span>";
    }
    out += R"h(</span></td>
    </tr>)h";
  }
  out += R"h(
  </tbody>
</table>
</div>)h";
}

// Draws one block per quote, stacked by day, over a fixed grid. It makes a single pass without
// counting ahead, so each row also redraws its day's total over the previous one.
void AppendWeek(const Value::List& rows, std::string& out) {
  out += R"h(<figure class="week">
  <figcaption class="week__caption">The coming week: quotes expiring each day</figcaption>
  <svg class="week__chart" viewBox="0 0 360 188" role="img" aria-labelledby="week-title">
    <title id="week-title">Number of quotes expiring on each of the next eight days, today first</title>
    <g class="week__grid">
      <line x1="20" y1="144" x2="340" y2="144"/>
      <line x1="20" y1="112" x2="340" y2="112"/>
      <line x1="20" y1="80" x2="340" y2="80"/>
      <line x1="20" y1="48" x2="340" y2="48"/>
      <line x1="20" y1="16" x2="340" y2="16"/>
    </g>
    <g class="week__counts" transform="translate(20 164)">
      <text x="20">0</text><text x="60">0</text><text x="100">0</text><text x="140">0</text>
      <text x="180">0</text><text x="220">0</text><text x="260">0</text><text x="300">0</text>
    </g>
    <g class="week__days" transform="translate(20 180)">
      <text x="20">today</text><text x="60">+1</text><text x="100">+2</text><text x="140">+3</text>
      <text x="180">+4</text><text x="220">+5</text><text x="260">+6</text><text x="300">+7</text>
    </g>)h";
  // The start value -1 matches no day that passes the range check, so the first drawn row always
  // opens a new stack.
  std::int64_t day = -1, stack = 0;
  for (const Value& row : rows) {
    const std::int64_t d = Int(row, "DaysUntilExpiry");
    // The chart has eight columns, 0 to 7; other rows still appear in the table but not here.
    if (d < 0 || d > 7) continue;
    // The height restarts whenever the day changes, which is right only if rows of one day are
    // adjacent. Days 0, 1, 0 would put the third block back at height 1, on top of the first.
    if (d != day) {
      day = d;
      stack = 0;
    }
    ++stack;
    // The transform turns day and height into chart units: the cell's corner lies at x = 20 + 40 *
    // day, y = 144 - 16 * stack. Day 2 with stack 3 gives (100, 96), and the cell reaches down to
    // the grid line at 112.
    out += R"h(
    <g transform="translate(20 144) scale(40 -16) translate()h";
    AppendInt(d, out);
    out += ' ';
    AppendInt(stack, out);
    out += R"h()">
      <rect class="week__block)h";
    if (d <= 1) out += " week__block--urgent";
    // This scale cancels the outer one (40 * 0.025 = 1 and -16 * -0.0625 = 1), so the rectangle is
    // given in plain chart units with y downwards again. In the cell at (100, 96) it covers x 106
    // to 134 and y 97 to 111, leaving a gap between neighbours.
    out += R"h(" transform="scale(0.025 -0.0625)" x="6" y="1" width="28" height="14" rx="3"><title>)h";
    esc::EscapeHtml(Text(row, "EnquiryRef"), out);
    out += ", ";
    esc::EscapeHtml(Text(row, "CustomerName"), out);
    out += ": ";
    esc::EscapeHtml(Text(row, "ValidUntilRelative"), out);
    out += R"h(</title></rect>
    </g>
    <g transform="translate(20 164) scale(40 1) translate()h";
    AppendInt(d, out);
    out += R"h( 0)">
      <g transform="scale(0.025 1)"><rect class="week__patch" x="8" y="-12" width="24" height="16"/><text x="20">)h";
    AppendInt(stack, out);
    out += R"h(</text></g>
    </g>)h";
  }
  out += R"h(
  </svg>
</figure>)h";
}

// kind, id and heading are appended unescaped, so they must be plain markup-free text, as the
// literals in HandWrittenPage are; only empty goes through the escaper. id is written twice
// because the section's aria-labelledby must name the id of its heading.
void AppendSection(std::string_view kind, std::string_view id, std::string_view heading, const Value::List& rows,
                   std::string_view empty, std::string& out) {
  out += R"h(<section class="quote-list quote-list--)h";
  out += kind;
  out += R"h(" aria-labelledby=")h";
  out += id;
  out += R"h(">
  <h2 id=")h";
  out += id;
  out += R"h(">)h";
  out += heading;
  out += R"h( <span class="count">)h";
  AppendInt(static_cast<std::int64_t>(rows.size()), out);
  out += R"h(</span></h2>
  )h";
  if (!rows.empty()) {
    AppendTable(rows, out);
  } else {
    out += R"h(<div class="empty-state" role="status">
  <svg class="empty-state__icon" viewBox="0 0 24 24" width="24" height="24" aria-hidden="true" focusable="false">
    <circle cx="12" cy="12" r="10" fill="none" stroke="currentColor" stroke-width="1.5"/>
    <path d="M7.5 12.5l3 3 6-6.5" fill="none" stroke="currentColor" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round"/>
  </svg>
  <p>)h";
    esc::EscapeHtml(empty, out);
    out += "</p>\n</div>";
  }
  out += "\n</section>";
}

// Appends to out without clearing it, so a caller that reuses the string must empty it first. A
// missing list reads as empty and leads to the section's empty state.
void HandWrittenPage(const Value& data, std::string& out) {
  const auto& expiring = Field<Value::List>(data, "ExpiringSoonQuotes");
  const auto& expired = Field<Value::List>(data, "RecentlyExpiredQuotes");
  out += R"h(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="color-scheme" content="light">
<title>Outstanding quotes · Lumo</title>
<link rel="stylesheet" href="/go/static/css/lumo.css">
<link rel="icon" href="/go/static/img/lumo.svg" type="image/svg+xml">
</head>
<body>
<a class="skip-link" href="#main">Skip to content</a>
<header class="site-header">
  <div class="site-header__inner">
    <a class="brand" href="/go/quotes" aria-label="Lumo back office, outstanding quotes">
      <img class="brand__mark" src="/go/static/img/lumo.svg" alt="" width="28" height="28">
      <span class="brand__name">Lumo</span>
      <span class="brand__tag">back office</span>
    </a>
    <nav class="site-nav" aria-label="Main">
      <a href="/go/quotes">Quotes</a>
    </nav>
  </div>
</header>
<main id="main" class="page">
<div class="page-head">
  <p class="greeting">Hello, )h";
  esc::EscapeHtml(Text(data, "User"), out);
  out += R"h(</p>
  <h1>Outstanding quotes</h1>
  <p class="lead">Quotes that run out in the next seven days, and those that ran out in the last sixty, with the latest reminder each customer has had.</p>
</div>

)h";
  AppendWeek(expiring, out);
  out += "\n\n";
  AppendSection("expiring", "expiring-heading", "Expiring soon", expiring, "No quotes expire in the next seven days.",
                out);
  out += "\n\n";
  AppendSection("expired", "expired-heading", "Recently expired", expired, "No quotes expired in the last sixty days.",
                out);
  out += R"h(
</main>
<footer class="site-footer">
  <p>© )h";
  // The year is read from the clock on every call and is the one part of the page that does not
  // come from data or literals.
  AppendInt(static_cast<int>(platform::SystemClock::Instance().Now().Date().year()), out);
  out += R"h( Lumo · Sales back office</p>
</footer>
</body>
</html>
)h";
}

// ---- Fixture ----

struct Fixture {
  std::shared_ptr<const lumo::templates::TemplateManager> manager;
  Value data = PageData();
};

// Builds the fixture on the first call and ends the process if loading, rendering or the
// comparison fails. Initialization of a function-local static is thread-safe, so in the two-thread
// runs one thread builds while the other waits. The object is never deleted, which keeps the
// reference valid until exit. The benchmarks call this before their timing loop, so the setup is
// not measured.
const Fixture& Shared() {
  static const Fixture* fixture = [] {
    auto* f = new Fixture;
    auto m = lumo::templates::TemplateManager::New(LUMO_SOURCE_DIR "/templates");
    if (!m) {
      std::fprintf(stderr, "templates: %s\n", m.error().message().c_str());
      std::exit(1);
    }
    f->manager = *m;
    // The comparison is only fair while both write the same page.
    BufferSink via_manager;
    std::string by_hand;
    if (auto st = f->manager->Render(via_manager, "quotes/index.html", f->data); !st) {
      std::fprintf(stderr, "render: %s\n", st.error().message().c_str());
      std::exit(1);
    }
    HandWrittenPage(f->data, by_hand);
    if (via_manager.out != by_hand) {
      // Finds the first differing byte. If one page is a prefix of the other, i stops at the
      // shorter length, where c_str still has its terminator and an empty excerpt is printed.
      std::size_t i = 0;
      while (i < by_hand.size() && i < via_manager.out.size() && by_hand[i] == via_manager.out[i]) ++i;
      std::fprintf(stderr, "the hand-written page differs at byte %zu:\n--- template\n%.200s\n--- by hand\n%.200s\n", i,
                   via_manager.out.c_str() + i, by_hand.c_str() + i);
      std::exit(1);
    }
    std::fprintf(stderr, "page: %zu bytes for %d quote rows\n", by_hand.size(), kRows);
    return f;
  }();
  return *fixture;
}

// Called after the loop. Both counters scale kRows by the iterations and relate it to the measured
// time, and kInvert turns rows per second into seconds per row: a page taking 500 microseconds
// gives 2,000,000 rows per second and 0.5 microseconds per row.
void ReportPerRow(benchmark::State& state) {
  state.counters["per_row"] =
      benchmark::Counter(kRows, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["rows_per_s"] = benchmark::Counter(kRows, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_TemplateManager(benchmark::State& state) {
  const Fixture& f = Shared();
  // Each thread has its own sink, while the fixture is shared and only read.
  BufferSink sink;
  for (auto _ : state) {
    // Clearing keeps the capacity, so after the first iteration the figures hardly include growing
    // the buffer. BM_HandWritten reuses its string in the same way, which keeps the two
    // comparable.
    sink.out.clear();
    auto st = f.manager->Render(sink, "quotes/index.html", f.data);
    benchmark::DoNotOptimize(st);
    benchmark::DoNotOptimize(sink.out.data());
  }
  ReportPerRow(state);
}

void BM_HandWritten(benchmark::State& state) {
  const Fixture& f = Shared();
  std::string out;
  for (auto _ : state) {
    out.clear();
    HandWrittenPage(f.data, out);
    benchmark::DoNotOptimize(out.data());
  }
  ReportPerRow(state);
}

// BM_ManagerAgainstHandWritten alternates one render of each in every iteration and times each, so that a
// change in the machine's load hits both alike; its counters are the mean time of each (microseconds, CPU
// time of this thread) and their ratio.
void BM_ManagerAgainstHandWritten(benchmark::State& state) {
  const Fixture& f = Shared();
  BufferSink sink;
  std::string out;
  auto cpu_now = [] {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
  };
  std::chrono::nanoseconds by_hand{0}, by_manager{0};
  for (auto _ : state) {
    const auto start = cpu_now();
    out.clear();
    HandWrittenPage(f.data, out);
    benchmark::DoNotOptimize(out.data());
    // One reading both ends the first span and starts the second, so each span holds its own clear
    // and render.
    const auto middle = cpu_now();
    sink.out.clear();
    auto st = f.manager->Render(sink, "quotes/index.html", f.data);
    benchmark::DoNotOptimize(st);
    benchmark::DoNotOptimize(sink.out.data());
    by_hand += middle - start;
    by_manager += cpu_now() - middle;
  }
  // Total nanoseconds divided by iterations and by 1000 give mean microseconds: 3,000,000 ns over
  // 10 iterations is 300.
  const double n = static_cast<double>(state.iterations());
  state.counters["hand_us"] = static_cast<double>(by_hand.count()) / n / 1000;
  state.counters["manager_us"] = static_cast<double>(by_manager.count()) / n / 1000;
  // A ratio of totals, so the iteration count cancels out; above 1 means the template manager was
  // slower. The lower bound of 1 ns prevents a division by zero.
  state.counters["manager_over_hand"] =
      static_cast<double>(by_manager.count()) / static_cast<double>(std::max<std::int64_t>(1, by_hand.count()));
}

BENCHMARK(BM_ManagerAgainstHandWritten)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HandWritten)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TemplateManager)->Unit(benchmark::kMicrosecond);
// With two threads the rate is based on wall-clock time, so that time spent waiting for each other
// would count too.
BENCHMARK(BM_HandWritten)->Threads(2)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TemplateManager)->Threads(2)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
