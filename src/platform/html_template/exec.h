// Executor: runs the program of an escaped template with its data and streams the output into a ByteSink.
//
// A sink that collects into a string of its own (ByteSink::Buffer) is appended to in place; any other
// sink gets the output in chunks of a few kilobytes, and nothing else of the page is held. Everything a
// run needs per execution lives in the Executor, so any number of them may run over one shared Analysis.
#pragma once

#include <cstdint>

#include "platform/base/byte_sink.h"
#include "platform/base/error.h"
#include "platform/html_template/program.h"

namespace platform::html_template::internal {

// kMaxDepth bounds the nesting of template calls and control structures during execution, so runaway
// recursion ends in an error.
inline constexpr int kMaxDepth = 1000;

// Execute runs the program of `analysis` with `data`; `step_limit` bounds the template nodes executed (0: no
// bound): each text, action, control structure, call, break and continue counts once each time it runs.
platform::Status Execute(const Analysis& analysis, const Value& data, platform::ByteSink& out,
                         std::uint64_t step_limit);

}  // namespace platform::html_template::internal
