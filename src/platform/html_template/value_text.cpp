/*
 * Turns a value of any kind into text by visiting its variant. The result is appended to the
 * caller's string, so nested lists and maps grow one buffer, and a list or map runs the visitor
 * again for each element. Text inside them gets no quotes or escapes, so a list of "a b" and a
 * list of "a" and "b" both print as [a b].
 */
#include "platform/html_template/value_text.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/base/overloaded.h"

namespace platform::html_template {
namespace {

void AppendTimestamp(const Timestamp& t, std::string& out) {
  const auto local = t.Local();
  // floor rounds towards the past, so a time before 1970 still gets a time of day that is not
  // negative.
  const auto day = date::floor<date::days>(local);
  const date::year_month_day ymd(day);
  const date::hh_mm_ss<Timestamp::Duration> tod(local - day);
  out += fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), tod.hours().count(),
                     tod.minutes().count(), tod.seconds().count());
  if (auto micros = tod.subseconds().count(); micros != 0) {
    // Padding has to come before trimming: 1500 becomes .001500 and then .0015. The count is not
    // zero here, so the loop stops at a digit.
    std::string frac = fmt::format(".{:06}", micros);
    while (frac.back() == '0') frac.pop_back();
    out += frac;
  }
  const auto offset = t.offset().count();
  const long long abs_offset = std::llabs(offset);
  // The sign is written apart so that the remainder is never negative: an offset of -12600 seconds
  // gives -0330.
  std::string zone = fmt::format("{}{:02}{:02}", offset < 0 ? '-' : '+', abs_offset / 3600, abs_offset % 3600 / 60);
  out += ' ';
  out += zone;
  out += ' ';
  out += offset == 0 ? std::string("UTC") : zone;
}

}  // namespace

void AppendInt(std::int64_t i, std::string& out) {
  const fmt::format_int text(i);
  out.append(text.data(), text.size());
}

void AppendDouble(double d, std::string& out) {
  // NaN and the infinities are handled first, because their to_chars form has no 'e' for the code
  // below to find.
  if (std::isnan(d)) {
    out += "NaN";
    return;
  }
  if (std::isinf(d)) {
    out += d < 0 ? "-Inf" : "+Inf";
    return;
  }
  // The shortest scientific form gives the digits and the exponent; the plain form is used while the
  // exponent is in [-4, 6), as the familiar %v form does.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  const size_t e = sci.find('e');
  const int exp = std::atoi(std::string(sci.substr(e + 1)).c_str());
  // 123456 is 1.23456e+05 and goes on to the plain form; 1000000 is 1e+06 and keeps its exponent,
  // padded to two digits.
  if (exp < -4 || exp >= 6) {
    out.append(sci.substr(0, e));
    out += fmt::format("e{}{:02}", exp < 0 ? '-' : '+', std::abs(exp));
    return;
  }
  res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  out.append(buf, res.ptr);
}

void AppendDefaultText(const Value& v, std::string& out) {
  std::visit(platform::Overloaded{
                 [&](const Value::Null&) { out += "<no value>"; },
                 [&](bool b) { out += b ? "true" : "false"; },
                 [&](std::int32_t i) { AppendInt(i, out); },
                 [&](std::int64_t i) { AppendInt(i, out); },
                 [&](double d) { AppendDouble(d, out); },
                 [&](const Text& s) { out += s; },
                 [&](const Timestamp& t) { AppendTimestamp(t, out); },
                 [&](const std::shared_ptr<const Value::List>& l) {
                   out += '[';
                   for (size_t i = 0; i < l->size(); ++i) {
                     if (i > 0) out += ' ';
                     AppendDefaultText((*l)[i], out);
                   }
                   out += ']';
                 },
                 [&](const std::shared_ptr<const Value::Map>& m) {
                   out += "map[";
                   bool first = true;
                   for (const auto& [k, e] : *m) {
                     if (!first) out += ' ';
                     first = false;
                     out += k;
                     out += ':';
                     AppendDefaultText(e, out);
                   }
                   out += ']';
                 },
             },
             v.variant());
}

std::string DefaultText(const Value& v) {
  std::string out;
  AppendDefaultText(v, out);
  return out;
}

std::string_view KindName(const Value& v) {
  // The order must match the alternatives of Value::Variant, whose index picks the name: a double
  // has index 4, which is float64.
  static constexpr std::string_view kNames[] = {"nil",    "bool",      "int32", "int64", "float64",
                                                "string", "timestamp", "list",  "map"};
  return kNames[v.variant().index()];
}

}  // namespace platform::html_template
