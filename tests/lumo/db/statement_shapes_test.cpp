// Every statement of the query layer against the real schema: the server prepares it, and what it makes of
// the text must match the operation that sends it. A read's result columns are its record's fields, by JSON
// key and in order (a read into a single value has one column); a write has no result columns; and the
// statement's placeholders are as many as the values the operation binds. A column added to a SELECT but
// not to its record, a renamed alias, or a parameter left out of a Params record fails here, whether or
// not a round trip happens to cover the statement.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "lumo/db/queries.h"
#include "tests/support/test_database.h"

namespace lumo::db {
namespace {

// Shape is what an operation expects of its statement.
struct Shape {
  std::string_view name;
  std::string_view text;
  std::string_view kind;
  std::vector<std::string> columns;  // JSON keys; an empty key is a lone value whose column name is free
  std::size_t placeholders = 0;
};

template <class T>
struct IsList : std::false_type {};
template <class T>
struct IsList<std::vector<T>> : std::true_type {};

template <class R>
std::vector<std::string> ColumnsOf() {
  if constexpr (Record<R>) {
    const auto keys = JsonKeys<R>();
    return {keys.begin(), keys.end()};
  } else {
    return {""};
  }
}

// Op reads the shape off the operation's signature: its result kind gives the statement kind and the
// record, its parameters (after the context) the number of values bound.
template <class Group, class Ret, class... P>
Shape Op(std::string_view name, std::string_view text, Ret (Group::*)(const Context&, P...) const) {
  Shape shape{name, text, "", {}, internal::Bind(std::remove_cvref_t<P>{}...).size()};
  if constexpr (std::is_same_v<Ret, platform::Status>) {
    shape.kind = "exec";
  } else if constexpr (std::is_same_v<Ret, Result<ExecResult>>) {
    shape.kind = "execresult";
  } else if constexpr (IsList<typename Ret::value_type>::value) {
    shape.kind = "many";
    shape.columns = ColumnsOf<typename Ret::value_type::value_type>();
  } else {
    shape.kind = "one";
    shape.columns = ColumnsOf<typename Ret::value_type>();
  }
  return shape;
}

// Every statement the build lists, each paired with the operation of the same name: a statement without
// its operation does not compile.
std::vector<Shape> AllOperations() {
  return {
#define LUMO_STATEMENT(name) Op(#name, k##name, &Queries::name),
#include "lumo/db/statement_list.inc"
#undef LUMO_STATEMENT
  };
}

TEST(StatementShapes, EveryStatementMatchesItsOperationOnTheServer) {
  const tests::TestDatabase db;
  const std::vector<Shape> ops = AllOperations();

  int reads = 0;
  for (const Shape& op : ops) {
    SCOPED_TRACE(op.name);
    const std::string header = "-- name: " + std::string(op.name) + " :" + std::string(op.kind) + "\n";
    EXPECT_TRUE(op.text.starts_with(header)) << op.text;

    auto prepared = db.Prepare(op.text);
    if (!prepared) {
      ADD_FAILURE() << prepared.error().message() << "\n" << op.text;
      continue;
    }
    EXPECT_EQ(prepared->placeholders, op.placeholders) << op.text;
    if (op.columns.size() == 1 && op.columns[0].empty()) {
      EXPECT_EQ(prepared->columns.size(), 1u) << op.text;
    } else {
      EXPECT_EQ(prepared->columns, op.columns) << op.text;
    }
    if (!op.columns.empty()) ++reads;
  }
  EXPECT_EQ(reads, 26 + 46);
}

}  // namespace
}  // namespace lumo::db
