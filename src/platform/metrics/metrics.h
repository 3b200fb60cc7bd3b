// Metrics: counters, gauges and histograms cheap enough for every request, and their exposition in the
// Prometheus text format (version 0.0.4).
//
// A metric is a few atomics updated with relaxed ordering: no lock and no allocation when it moves. The
// Registry is built at start-up from families, each a name, a help line, a type and a function that
// writes the family's samples when scraped, and is read-only afterwards, so a scrape takes no lock either.
// Label values are fixed by the code that writes a family (route names, pool names), never taken from a
// request, so the number of series is bounded.
//
//   platform::metrics::Counter served;
//   served.Add();
//   platform::metrics::Registry registry;
//   registry.Add({"lumo_served_total", "Requests served.", Type::kCounter,
//                 [&](SampleWriter& out) { out.Sample({}, served.Value()); }});
//   std::string text = registry.Expose();
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::metrics {

class Counter {
 public:
  void Add(std::uint64_t n = 1) { value_.fetch_add(n, std::memory_order_relaxed); }
  std::uint64_t Value() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::uint64_t> value_{0};
};

class Gauge {
 public:
  void Add(std::int64_t n) { value_.fetch_add(n, std::memory_order_relaxed); }
  void Set(std::int64_t n) { value_.store(n, std::memory_order_relaxed); }
  std::int64_t Value() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::int64_t> value_{0};
};

// Histogram counts observations into buckets with fixed upper bounds (in the metric's base unit) and
// keeps their sum. A scrape may see an observation in its bucket before it is in the sum: the exposition
// is exact only between observations, which Prometheus tolerates.
class Histogram {
 public:
  static constexpr std::size_t kMaxBuckets = 16;
  // `bounds` ascend; at most kMaxBuckets of them.
  explicit Histogram(std::span<const double> bounds);
  void Observe(double value);

  std::span<const double> bounds() const { return {bounds_.data(), size_}; }
  // BucketCount is the number of observations in bucket `i` alone (not cumulative); i == bounds().size()
  // is the bucket above the last bound.
  std::uint64_t BucketCount(std::size_t i) const { return counts_[i].load(std::memory_order_relaxed); }
  double Sum() const;

 private:
  std::array<double, kMaxBuckets> bounds_{};
  std::size_t size_ = 0;
  std::array<std::atomic<std::uint64_t>, kMaxBuckets + 1> counts_{};
  std::atomic<std::uint64_t> sum_bits_{0};  // a double's bits, added to by compare-and-swap
};

enum class Type { kCounter, kGauge, kHistogram };

// Label is one name="value" pair of a sample.
using Label = std::pair<std::string_view, std::string_view>;

// SampleWriter writes the samples of one family in the text format.
class SampleWriter {
 public:
  SampleWriter(std::string_view family, std::string& out) : family_(family), out_(out) {}
  // Sample writes one sample of a counter or gauge family.
  void Sample(std::initializer_list<Label> labels, double value);
  // Histogram writes the cumulative buckets, the sum and the count of one series.
  void Histogram(std::initializer_list<Label> labels, const metrics::Histogram& h);

 private:
  void Line(std::string_view suffix, std::initializer_list<Label> labels, const Label* extra, double value);

  std::string_view family_;
  std::string& out_;
};

struct Family {
  std::string name;  // lumo_..., in base units, counters ending in _total
  std::string help;
  Type type = Type::kCounter;
  std::function<void(SampleWriter&)> collect;
};

class Registry {
 public:
  void Add(Family family) { families_.push_back(std::move(family)); }
  // Expose writes every family, in the order added.
  std::string Expose() const;

 private:
  std::vector<Family> families_;
};

// Latency bounds in seconds for request and run durations: 1 ms to 60 s.
inline constexpr double kLatencyBounds[] = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 60};

}  // namespace platform::metrics
