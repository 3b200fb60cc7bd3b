// JsonToValue: template data from a JSON text, for previewing templates with sample data.
//
// Objects become maps, arrays lists, integers int64 (integers beyond its range double), other numbers
// double, and strings, booleans and null their own kinds. A text of nothing but white space is null.
#pragma once

#include <string_view>

#include "platform/base/error.h"
#include "platform/html_template/value.h"

namespace lumo::render {

[[nodiscard]] platform::Result<platform::html_template::Value> JsonToValue(std::string_view json);

}  // namespace lumo::render
