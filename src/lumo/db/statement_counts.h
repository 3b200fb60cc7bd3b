// StatementCounts: how often each statement of the query layer ran, by outcome, for the metrics.
//
// The counts live in one process-wide array indexed by a statement's place in the list the build makes of
// the layer's statements. A statement is found by the address of its text, in a table sorted once: every
// operation passes its own constant, so counting a call costs a binary search over the addresses and one
// relaxed atomic addition, with no lock, no allocation and no reading of the text. The number of series
// is bounded by the list.
//
//   CountStatement(kGetCustomer, /*ok=*/true);
//   const std::optional<std::size_t> i = StatementIndex(kGetCustomer);  // its place in StatementNames()
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "platform/metrics/metrics.h"

namespace lumo::db {

struct StatementCount {
  platform::metrics::Counter ok;
  platform::metrics::Counter error;
};

// StatementNames lists the statements by name, in the order of the build's list.
std::span<const std::string_view> StatementNames();

// StatementCounts gives the process's counts, one per name of StatementNames and in its order.
std::span<const StatementCount> StatementCounts();

// StatementIndex gives the place of `text`, one of the layer's statement constants, in StatementNames;
// nothing for any other text (one built at run time, say).
std::optional<std::size_t> StatementIndex(std::string_view text);

// CountStatement counts one run of the statement `text`; a text that is none of the layer's constants is
// not counted.
void CountStatement(std::string_view text, bool ok);

}  // namespace lumo::db
