#include "lumo/quotes/line_sink.h"

#include <iostream>

namespace lumo::quotes {

void LineSink::Print(std::string_view line) {
  std::lock_guard lock(mu_);
  out_ << line << '\n';
  out_.flush();
}

const std::shared_ptr<LineSink>& LineSink::StandardOutput() {
  // Never destroyed: a run on a detached thread may still print while the process exits.
  static const auto* const kStdout = new std::shared_ptr<LineSink>(std::make_shared<LineSink>(std::cout));
  return *kStdout;
}

}  // namespace lumo::quotes
