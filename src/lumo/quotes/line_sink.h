// LineSink: the reminder run's output, one whole line at a time.
//
// Runs overlap, and two handlers (two replicas in a test, say) may write to one stream. The lock that keeps
// their lines whole must be the stream's, not each writer's, so the sink owns both and every writer of a
// stream shares its one sink.
//
//   auto lines = std::make_shared<LineSink>(out);   // shared by everything that writes to `out`
//   lines->Print("Running DailyQuoteExpirationCheck...");
#pragma once

#include <iosfwd>
#include <memory>
#include <mutex>
#include <string_view>

namespace lumo::quotes {

class LineSink {
 public:
  // `out` must outlive the sink.
  explicit LineSink(std::ostream& out) : out_(out) {}
  LineSink(const LineSink&) = delete;
  LineSink& operator=(const LineSink&) = delete;

  // Print writes `line` and a line feed, and flushes, so that a line is out before the process may end.
  void Print(std::string_view line);

  // StandardOutput is the one sink of the process's standard output.
  static const std::shared_ptr<LineSink>& StandardOutput();

 private:
  std::mutex mu_;
  std::ostream& out_;
};

}  // namespace lumo::quotes
