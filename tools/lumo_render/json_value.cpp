/*
 * Turns JSON text into a template value in two steps: Boost.JSON parses the whole text into a
 * tree, then Convert walks that tree and builds the matching value, calling itself for list
 * elements and map entries. Syntax errors come back as a failed result, before any conversion
 * starts.
 */
#include "tools/lumo_render/json_value.h"

#include <cstdint>
#include <limits>

// Boost.JSON in its header-only form: this is the one translation unit that compiles its sources.
#include <boost/json/src.hpp>

namespace lumo::render {
namespace {

using platform::html_template::Value;

Value Convert(const boost::json::value& j) {
  switch (j.kind()) {
    case boost::json::kind::null:
      return Value();
    case boost::json::kind::bool_:
      return Value(j.get_bool());
    case boost::json::kind::int64:
      return Value(std::int64_t{j.get_int64()});
    // The double may round: 18446744073709551615 becomes 18446744073709551616.
    case boost::json::kind::uint64:
      // Only integers above the int64 range arrive unsigned.
      return Value(static_cast<double>(j.get_uint64()));
    case boost::json::kind::double_:
      return Value(j.get_double());
    case boost::json::kind::string:
      return Value(std::string_view(j.get_string()));
    case boost::json::kind::array: {
      Value::List list;
      list.reserve(j.get_array().size());
      for (const auto& e : j.get_array()) list.push_back(Convert(e));
      return Value(std::move(list));
    }
    case boost::json::kind::object: {
      Value::Map map;
      for (const auto& [k, v] : j.get_object()) map.insert_or_assign(std::string(k), Convert(v));
      return Value(std::move(map));
    }
  }
  return Value();
}

}  // namespace

platform::Result<Value> JsonToValue(std::string_view json) {
  // The parser would reject a blank text as incomplete, so it is answered here; the four
  // characters are JSON's own white space.
  if (json.find_first_not_of(" \t\r\n") == std::string_view::npos) return Value();
  boost::system::error_code ec;
  // With an error code passed in, bad syntax is reported there instead of thrown. Text left over
  // after the first value, as in "1 2", is an error too.
  boost::json::value parsed = boost::json::parse(json, ec);
  if (ec) return platform::Fail("invalid JSON data: " + ec.message());
  return Convert(parsed);
}

}  // namespace lumo::render
