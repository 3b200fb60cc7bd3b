/*
 * Counts statement runs in a fixed array of counters. The list statement_list.inc is expanded once
 * for the names and once for the texts, so a position means the same statement in the names, the
 * counts and the lookup table. CountStatement gets that position from StatementIndex and adds to
 * the slot's ok or error counter.
 */
#include "lumo/db/statement_counts.h"

#include <algorithm>
#include <array>
#include <functional>

#include "lumo/db/queries.h"

namespace lumo::db {
namespace {

constexpr std::array kNames = {
#define LUMO_STATEMENT(name) std::string_view(#name),
#include "lumo/db/statement_list.inc"
#undef LUMO_STATEMENT
};

// Constant-initialised, so counting works from the first instant of the program.
std::array<StatementCount, kNames.size()> process_counts;

struct Entry {
  const char* text;
  std::size_t index;
};

// ByAddress is every statement's text address with its place in the list, sorted by address.
const std::array<Entry, kNames.size()>& ByAddress() {
  // Built on the first call; threads that arrive meanwhile wait until it is sorted.
  static const std::array<Entry, kNames.size()> table = [] {
    const std::array<std::string_view, kNames.size()> texts = {
#define LUMO_STATEMENT(name) k##name,
#include "lumo/db/statement_list.inc"
#undef LUMO_STATEMENT
    };
    std::array<Entry, kNames.size()> entries{};
    for (std::size_t i = 0; i < texts.size(); ++i) entries[i] = {texts[i].data(), i};
    // std::less orders pointers into unrelated objects, which a plain < does not promise.
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return std::less<const char*>()(a.text, b.text); });
    return entries;
  }();
  return table;
}

}  // namespace

std::span<const std::string_view> StatementNames() { return kNames; }

std::span<const StatementCount> StatementCounts() { return process_counts; }

std::optional<std::size_t> StatementIndex(std::string_view text) {
  const auto& table = ByAddress();
  const auto found = std::lower_bound(table.begin(), table.end(), text.data(), [](const Entry& e, const char* t) {
    return std::less<const char*>()(e.text, t);
  });
  // lower_bound gives the first address not below the one sought, so equality is still to be
  // checked. An equal text stored elsewhere is not found.
  if (found == table.end() || found->text != text.data()) return std::nullopt;
  return found->index;
}

void CountStatement(std::string_view text, bool ok) {
  const std::optional<std::size_t> index = StatementIndex(text);
  if (!index) return;
  StatementCount& count = process_counts[*index];
  (ok ? count.ok : count.error).Add();
}

}  // namespace lumo::db
