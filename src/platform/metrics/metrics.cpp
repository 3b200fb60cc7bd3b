/*
 * Collects histogram observations without locks and renders metric families as Prometheus text.
 * Expose writes each family's header, then hands its collect callback a writer that appends
 * samples to the same string. Histograms count each observation in one bucket and are made
 * cumulative only while being written. Relaxed atomics keep every update but do not order them, so
 * output produced during observations may show a sum and buckets from slightly different moments.
 */
#include "platform/metrics/metrics.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>

namespace platform::metrics {
namespace {

std::string_view TypeName(Type type) {
  switch (type) {
    case Type::kCounter:
      return "counter";
    case Type::kGauge:
      return "gauge";
    case Type::kHistogram:
      return "histogram";
  }
  return "untyped";
}

// AppendEscaped writes a label value or help text: backslash and line feed escaped, and in label values
// the double quote too.
void AppendEscaped(std::string& out, std::string_view text, bool quote) {
  for (const char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '"' && quote) {
      out += "\\\"";
    } else {
      out += c;
    }
  }
}

void AppendNumber(std::string& out, double value) {
  // The text format spells infinities this way, whereas fmt would print "inf".
  if (std::isinf(value)) {
    out += value > 0 ? "+Inf" : "-Inf";
  } else {
    fmt::format_to(std::back_inserter(out), "{}", value);
  }
}

}  // namespace

// Bounds must be ascending for the binary search in Observe. Those beyond kMaxBuckets are dropped,
// and their values fall into the overflow bucket.
Histogram::Histogram(std::span<const double> bounds) : size_(std::min(bounds.size(), kMaxBuckets)) {
  std::copy_n(bounds.begin(), size_, bounds_.begin());
}

void Histogram::Observe(double value) {
  // The first bound at or above the value: a bucket holds what is less than or equal to its bound.
  const auto bucket = std::lower_bound(bounds_.begin(), bounds_.begin() + size_, value);
  // With bounds 0.1, 0.5 and 1, a value of 0.5 goes to index 1 and a value of 2 to index 3, the
  // overflow slot after the last bound.
  counts_[static_cast<std::size_t>(bucket - bounds_.begin())].fetch_add(1, std::memory_order_relaxed);
  std::uint64_t bits = sum_bits_.load(std::memory_order_relaxed);
  // The sum is a double kept as its bit pattern. When another thread changes it first, the failed
  // exchange reloads `bits`, so the addition is redone on the fresh sum and no observation is
  // lost.
  while (!sum_bits_.compare_exchange_weak(bits, std::bit_cast<std::uint64_t>(std::bit_cast<double>(bits) + value),
                                          std::memory_order_relaxed)) {
  }
}

double Histogram::Sum() const { return std::bit_cast<double>(sum_bits_.load(std::memory_order_relaxed)); }

void SampleWriter::Line(std::string_view suffix, std::initializer_list<Label> labels, const Label* extra,
                        double value) {
  out_ += family_;
  out_ += suffix;
  // Without labels the braces are left out altogether; `extra`, when given, comes last, as in
  // name_bucket{path="/",le="0.5"} 3.
  if (labels.size() > 0 || extra != nullptr) {
    out_ += '{';
    bool first = true;
    auto append = [&](const Label& label) {
      if (!first) out_ += ',';
      first = false;
      out_ += label.first;
      out_ += "=\"";
      AppendEscaped(out_, label.second, /*quote=*/true);
      out_ += '"';
    };
    for (const Label& label : labels) append(label);
    if (extra != nullptr) append(*extra);
    out_ += '}';
  }
  out_ += ' ';
  AppendNumber(out_, value);
  out_ += '\n';
}

void SampleWriter::Sample(std::initializer_list<Label> labels, double value) { Line("", labels, nullptr, value); }

void SampleWriter::Histogram(std::initializer_list<Label> labels, const metrics::Histogram& h) {
  std::uint64_t cumulative = 0;
  const std::span<const double> bounds = h.bounds();
  // The pass beyond the last bound writes the "+Inf" bucket. Bounds 0.1 and 0.5 with counts 2, 3
  // and 1 give 2, 5 and 6.
  for (std::size_t i = 0; i <= bounds.size(); ++i) {
    cumulative += h.BucketCount(i);
    std::string le;
    AppendNumber(le, i < bounds.size() ? bounds[i] : INFINITY);
    const Label bucket{"le", le};
    Line("_bucket", labels, &bucket, static_cast<double>(cumulative));
  }
  Line("_sum", labels, nullptr, h.Sum());
  // Reusing the running total makes _count equal the "+Inf" bucket even if observations arrive
  // meanwhile.
  Line("_count", labels, nullptr, static_cast<double>(cumulative));
}

std::string Registry::Expose() const {
  std::string out;
  for (const Family& family : families_) {
    out += "# HELP ";
    out += family.name;
    out += ' ';
    AppendEscaped(out, family.help, /*quote=*/false);
    out += "\n# TYPE ";
    out += family.name;
    out += ' ';
    out += TypeName(family.type);
    out += '\n';
    SampleWriter writer(family.name, out);
    family.collect(writer);
  }
  return out;
}

}  // namespace platform::metrics
