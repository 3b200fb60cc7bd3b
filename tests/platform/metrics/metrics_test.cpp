// The exposition's arithmetic and escaping: buckets hold what is at or below their bound and are written
// cumulatively, and label values and help text cannot break the format.
#include "platform/metrics/metrics.h"

#include <gtest/gtest.h>

namespace platform::metrics {
namespace {

TEST(Metrics, HistogramBucketsAreInclusiveAndCumulative) {
  constexpr double kBounds[] = {0.5, 1};
  Histogram h(kBounds);
  for (double v : {0.5, 0.75, 1.0, 3.0}) h.Observe(v);
  Registry registry;
  registry.Add({"t_seconds", "Times.", Type::kHistogram, [&h](SampleWriter& out) { out.Histogram({{"r", "a"}}, h); }});
  EXPECT_EQ(registry.Expose(),
            "# HELP t_seconds Times.\n"
            "# TYPE t_seconds histogram\n"
            "t_seconds_bucket{r=\"a\",le=\"0.5\"} 1\n"
            "t_seconds_bucket{r=\"a\",le=\"1\"} 3\n"
            "t_seconds_bucket{r=\"a\",le=\"+Inf\"} 4\n"
            "t_seconds_sum{r=\"a\"} 5.25\n"
            "t_seconds_count{r=\"a\"} 4\n");
}

TEST(Metrics, LabelValuesAndHelpAreEscaped) {
  Counter c;
  c.Add(3);
  Registry registry;
  registry.Add({"t_total", "A \\ and\na line.", Type::kCounter, [&c](SampleWriter& out) {
                  out.Sample({{"v", "a\"b\\c\nd"}}, static_cast<double>(c.Value()));
                }});
  EXPECT_EQ(registry.Expose(),
            "# HELP t_total A \\\\ and\\na line.\n"
            "# TYPE t_total counter\n"
            "t_total{v=\"a\\\"b\\\\c\\nd\"} 3\n");
}

}  // namespace
}  // namespace platform::metrics
