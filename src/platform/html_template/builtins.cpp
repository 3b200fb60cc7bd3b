/*
 * Implements the template built-ins as plain functions over borrowed arguments and finds them by
 * name. Comparisons run through Compare, which tries Order first and leaves the remaining kinds
 * and the errors to CompareUnordered. Tests yield a bool and are wrapped by ValueOf where a Value
 * is wanted, so both lookup tables share one implementation. Slicing has a path that returns a
 * view and a full one that makes values and errors, both reading their bounds the same way.
 * Sprintf parses directives and has FormatOne and Pad write each argument, reporting its problems
 * inside the output. The only shared state is the constant tables, built on first use.
 */
#include "platform/html_template/builtins.h"

#include <fmt/format.h>

#include <cmath>
#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>

#include "platform/base/text.h"
#include "platform/html_template/escape.h"
#include "platform/html_template/value_text.h"

namespace platform::html_template::internal {
namespace {

std::optional<double> AsNumber(const Value& v) {
  if (auto i = AsInt(v)) return static_cast<double>(*i);
  if (auto* d = v.Get<double>()) return *d;
  return std::nullopt;
}

platform::Error WrongArgCount(std::string_view name, size_t got, size_t min, size_t max) {
  return platform::Error(fmt::format("wrong number of args for {}: want {} got {}", name,
                                     min == max ? std::to_string(min) : "at least " + std::to_string(min), got));
}

// WantArgs is meant to be inlined in every built-in that checks its argument count, so it leaves the making
// of its error text to WrongArgCount.
inline platform::Status WantArgs(std::string_view name, Args args, size_t min, size_t max) {
  if (args.size() < min || args.size() > max) return Fail(WrongArgCount(name, args.size(), min, max));
  return {};
}

// Order orders two values of kinds that have an order (numbers, texts, timestamps), or gives nullopt. Text,
// which is no number, is tried first, as most comparisons of a page compare text.
std::optional<std::partial_ordering> Order(const Value& a, const Value& b) {
  if (auto* x = a.Get<Text>(), *y = b.Get<Text>(); x && y) return *x <=> *y;
  // Two integers are compared as integers before doubles are tried, as a double cannot hold every
  // 64-bit value: 9007199254740993 and 9007199254740992 would become equal. A mixed pair such as 7
  // and 7.0 falls through to the next line. A NaN there gives an engaged optional holding
  // unordered, which is a result and not a missing order.
  if (auto x = AsInt(a), y = AsInt(b); x && y) return *x <=> *y;
  if (auto x = AsNumber(a), y = AsNumber(b); x && y) return *x <=> *y;
  if (auto* x = a.Get<Timestamp>(), *y = b.Get<Timestamp>(); x && y) return *x <=> *y;
  return std::nullopt;
}

// CompareUnordered is Compare of two values that Order does not order.
platform::Result<std::partial_ordering> CompareUnordered(const Value& a, const Value& b, bool ordering) {
  // Equality has answers for kinds without an order, while lt, le, gt and ge go straight to the
  // error at the end. Unordered serves here as plain "not equal", which Eq turns into false.
  if (!ordering) {
    if (auto* x = a.Get<bool>(), *y = b.Get<bool>(); x && y) {
      return *x == *y ? std::partial_ordering::equivalent : std::partial_ordering::unordered;
    }
    // Tested before lists and maps, so that comparing a list with null gives false instead of the
    // non-comparable error.
    if (a.IsNull() || b.IsNull()) {
      return a.IsNull() && b.IsNull() ? std::partial_ordering::equivalent : std::partial_ordering::unordered;
    }
    const bool a_composite = a.Get<Value::List>() != nullptr || a.Get<Value::Map>() != nullptr;
    if (a_composite || b.Get<Value::List>() != nullptr || b.Get<Value::Map>() != nullptr) {
      return Fail(fmt::format("non-comparable type {}", a_composite ? KindName(a) : KindName(b)));
    }
    return Fail(fmt::format("incompatible types for comparison: {} and {}", KindName(a), KindName(b)));
  }
  return Fail(fmt::format("invalid type for comparison: {} and {}", KindName(a), KindName(b)));
}

// Compare orders two values of comparable kinds; an unordered result means "not comparable". Values that
// have an order, nearly all that templates compare, take no error path.
platform::Result<std::partial_ordering> Compare(const Value& a, const Value& b, bool ordering) {
  if (auto order = Order(a, b)) return *order;
  return CompareUnordered(a, b, ordering);
}

// Compares the first argument with each later one and stops at the first match or error, so the
// order of arguments matters: eq 1 1 "x" is true, while eq 1 "x" 1 fails at the text.
platform::Result<bool> Eq(Args args) {
  if (args.size() < 2) return Fail("missing argument for comparison");
  for (const Value& b : args.subspan(1)) {
    auto r = Compare(args[0], b, false);
    if (!r) return Fail(r.error());
    if (*r == std::partial_ordering::equivalent) return true;
  }
  return false;
}

platform::Result<bool> Ne(Args args) {
  if (auto st = WantArgs("ne", args, 2, 2); !st) return Fail(st.error());
  auto r = Eq(args);
  if (!r) return r;
  // Negating Eq makes ne true for a NaN compared with itself, as eq is false there. Errors are
  // passed on and not negated.
  return !*r;
}

platform::Result<bool> Not(Args args) {
  if (auto st = WantArgs("not", args, 1, 1); !st) return Fail(st.error());
  return !Truth(args[0]);
}

// Checks the count, compares with ordering set, and lets the caller's predicate read the result.
// An unordered result, as from a NaN, satisfies none of the four predicates, so lt, le, gt and ge
// are all false for it.
platform::Result<bool> Ordering(std::string_view name, Args args, bool (*holds)(std::partial_ordering)) {
  if (auto st = WantArgs(name, args, 2, 2); !st) return Fail(st.error());
  auto r = Compare(args[0], args[1], true);
  if (!r) return Fail(r.error());
  return holds(*r);
}

platform::Result<bool> Lt(Args a) {
  return Ordering("lt", a, [](std::partial_ordering o) { return o < 0; });
}
platform::Result<bool> Le(Args a) {
  return Ordering("le", a, [](std::partial_ordering o) { return o <= 0; });
}
platform::Result<bool> Gt(Args a) {
  return Ordering("gt", a, [](std::partial_ordering o) { return o > 0; });
}
platform::Result<bool> Ge(Args a) {
  return Ordering("ge", a, [](std::partial_ordering o) { return o >= 0; });
}

// ValueOf is a test called where its truth is used as a value.
template <BuiltinTest test>
platform::Result<Value> ValueOf(Args args) {
  auto r = test(args);
  if (!r) return Fail(std::move(r.error()));
  return Value(*r);
}

platform::Result<Value> Len(Args args) {
  if (auto st = WantArgs("len", args, 1, 1); !st) return Fail(st.error());
  if (auto* s = args[0].Get<Text>()) return Value(static_cast<std::int64_t>(s->size()));
  if (auto* l = args[0].Get<Value::List>()) return Value(static_cast<std::int64_t>(l->size()));
  if (auto* m = args[0].Get<Value::Map>()) return Value(static_cast<std::int64_t>(m->size()));
  return Fail(fmt::format("len of type {}", KindName(args[0])));
}

// Applies the keys from left to right, each to the result of the one before: index x 1 "a" takes
// element 1 of the list x, then its entry "a". With no keys the item itself is returned.
platform::Result<Value> Index(Args args) {
  if (args.empty()) return Fail("wrong number of args for index: want at least 1 got 0");
  Value item = args[0];
  for (const Value& key : args.subspan(1)) {
    if (auto* l = item.Get<Value::List>()) {
      auto i = AsInt(key);
      if (!i) return Fail(fmt::format("cannot index slice/array with type {}", KindName(key)));
      // The sign is tested before the cast to unsigned, and an index equal to the size is refused:
      // a list of 3 takes 0 to 2.
      if (*i < 0 || static_cast<std::uint64_t>(*i) >= l->size()) return Fail(fmt::format("index out of range: {}", *i));
      Value next = (*l)[static_cast<size_t>(*i)];  // copied first: `item` owns the list
      item = std::move(next);
    } else if (item.Get<Value::Map>() != nullptr) {
      auto* k = key.Get<Text>();
      if (k == nullptr) return Fail(fmt::format("value has type {}; should be string", KindName(key)));
      const Value* found = item.Find(*k);
      // A missing key gives a default Value instead of an error. The entry is copied before item
      // is replaced, because found points into the map that item holds.
      Value next = found != nullptr ? *found : Value();
      item = std::move(next);
    } else if (item.IsNull()) {
      return Fail("index of untyped nil");
    } else {
      return Fail(fmt::format("can't index item of type {}", KindName(item)));
    }
  }
  return item;
}

// SliceRange is what the bounds that follow the item of a slice call select of an item of `size` elements:
// from..to, when both are integers; else `not_int` is the first that is not.
struct SliceRange {
  std::int64_t from = 0;
  std::int64_t to = 0;
  // Index of the offending argument. Zero can mean "none", because argument 0 is the item and
  // never a bound.
  size_t not_int = 0;

  // Allows an empty range, also at the very end: for size 5, 1..3 and 5..5 pass, while 3..2 and
  // 0..6 do not. Passing it is what allows the casts to size_t and the subtraction to - from in
  // the callers.
  bool Within(size_t size) const {
    return not_int == 0 && 0 <= from && from <= to && to <= static_cast<std::int64_t>(size);
  }
};

// ReadSliceRange reads the bounds that follow the item of a slice call (one to three arguments). It is
// inline for SliceText, which every printed slice calls.
inline SliceRange ReadSliceRange(Args args, size_t size) {
  // A bound that is left out keeps its default, so one argument selects the whole item and two
  // select from the given start to the end.
  SliceRange range{.to = static_cast<std::int64_t>(size)};
  if (args.size() > 1) {
    const auto from = AsInt(args[1]);
    if (!from) return SliceRange{.not_int = 1};
    range.from = *from;
  }
  if (args.size() > 2) {
    const auto to = AsInt(args[2]);
    if (!to) return SliceRange{.not_int = 2};
    range.to = *to;
  }
  return range;
}

// SliceBounds reads the bounds that follow the item of a slice call, over an item of `size` elements.
platform::Result<std::pair<size_t, size_t>> SliceBounds(Args args, size_t size) {
  const SliceRange range = ReadSliceRange(args, size);
  // Tested before the range, since from and to say nothing about the arguments when one of them is
  // no integer.
  if (range.not_int != 0) {
    return Fail(fmt::format("cannot index slice/array with type {}", KindName(args[range.not_int])));
  }
  if (!range.Within(size)) return Fail(fmt::format("slice index out of range: {}:{}", range.from, range.to));
  return std::pair(static_cast<size_t>(range.from), static_cast<size_t>(range.to));
}

// Accepts the text slices that Slice accepts and gives nullopt for the rest, lists and errors
// included, so the two must keep the same rules. The view points into the argument's text and
// lasts no longer than it.
std::optional<std::string_view> SliceText(Args args) {
  if (args.empty() || args.size() > 3) return std::nullopt;
  const auto* s = args[0].Get<Text>();
  if (s == nullptr) return std::nullopt;
  const SliceRange range = ReadSliceRange(args, s->size());
  if (!range.Within(s->size())) return std::nullopt;
  return std::string_view(*s).substr(static_cast<size_t>(range.from), static_cast<size_t>(range.to - range.from));
}

platform::Result<Value> Slice(Args args) {
  if (args.empty() || args.size() > 3) return Fail("wrong number of args for slice: want 1 to 3");
  if (const auto* s = args[0].Get<Text>()) {
    auto bounds = SliceBounds(args, s->size());
    if (!bounds) return Fail(std::move(bounds.error()));
    // The second argument of substr is a length, not an end: slice "hello" 1 3 takes 2 bytes from
    // offset 1, "el". Offsets count bytes, not characters.
    return Value(s->view().substr(bounds->first, bounds->second - bounds->first));
  }
  const auto* l = args[0].Get<Value::List>();
  if (l == nullptr) return Fail(fmt::format("can't slice item of type {}", KindName(args[0])));
  auto bounds = SliceBounds(args, l->size());
  if (!bounds) return Fail(std::move(bounds.error()));
  // Builds a new list from copies of the chosen elements, so the argument is left unchanged.
  return Value(Value::List(l->begin() + static_cast<std::ptrdiff_t>(bounds->first),
                           l->begin() + static_cast<std::ptrdiff_t>(bounds->second)));
}

// Sprint joins the values' text forms, with a space between two operands when neither is text. Room for
// the texts is made at once, so that joining texts (`print $s "|"`) grows the result no more than once.
std::string Sprint(Args args, bool line) {
  std::string out;
  std::size_t texts = 0;
  for (const Value& v : args) {
    if (const auto* s = v.Get<Text>()) texts += s->size();
  }
  out.reserve(texts);
  for (size_t i = 0; i < args.size(); ++i) {
    const auto* text = args[i].Get<Text>();
    // For print, 1 2 "a" 3 gives "1 2a3": only the pair 1 and 2 has no text in it. With line set
    // each gap gets a space and a newline ends the result.
    if (i > 0 && (line || (text == nullptr && args[i - 1].Get<Text>() == nullptr))) out += ' ';
    if (text != nullptr) {
      out += *text;  // what AppendDefaultText writes for text, with no visit of the value's kinds
    } else {
      AppendDefaultText(args[i], out);
    }
  }
  if (line) out += '\n';
  return out;
}

template <void (*Escape)(std::string_view, std::string&)>
platform::Result<Value> EscapeBuiltin(Args args) {
  std::string out;
  Escape(Sprint(args, false), out);
  return Value(std::move(out));
}

void AppendQuoted(std::string_view s, std::string& out) {
  out += '"';
  for (char ch : s) {
    // The control-character test needs the unsigned value: where char is signed, bytes from 0x80
    // up are negative and would count as below 0x20, breaking up UTF-8 text. As it is they are
    // copied unchanged, while byte 0x01 becomes \x01.
    const auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          fmt::format_to(std::back_inserter(out), "\\x{:02x}", c);
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

void AppendRune(std::int64_t r, std::string& out) {
  // The range is tested on the 64-bit value, before the narrowing cast; otherwise 0x100000041
  // would be cut down to 0x41 and print as "A".
  AppendUtf8(r < 0 || r > 0x10FFFF ? char32_t{0xFFFD} : static_cast<char32_t>(r), out);
}

struct Directive {
  bool minus = false, plus = false, zero = false, space = false, sharp = false;
  // A precision of -1 means that none was given, which differs from 0: "%.s" has precision 0 and
  // prints no characters. ReadNumber's -2 is replaced in Sprintf before formatting starts.
  int width = -1, precision = -1;
};

// Pad writes `body` padded to the width; zero padding goes after a sign.
void Pad(const Directive& directive, std::string_view body, bool numeric, std::string& out) {
  const auto len = static_cast<int>(body.size());
  // Also covers an absent width, which arrives as 0 or -1. A body longer than the width is written
  // whole, never cut.
  if (directive.width <= len) {
    out += body;
    return;
  }
  const auto fill = static_cast<size_t>(directive.width - len);
  // The minus flag wins over zero, as zeros after a number would change its value.
  if (directive.minus) {
    out += body;
    out.append(fill, ' ');
  } else if (directive.zero && numeric) {
    // The sign is split off so that the zeros follow it: "-42" at width 6 becomes "-00042", not
    // "000-42".
    size_t sign = !body.empty() && (body[0] == '-' || body[0] == '+' || body[0] == ' ') ? 1 : 0;
    out += body.substr(0, sign);
    out.append(fill, '0');
    out += body.substr(sign);
  } else {
    out.append(fill, ' ');
    out += body;
  }
}

// At most one sign is chosen: a minus for negative values, else the plus flag, else the space
// flag. Callers format the magnitude without a sign and put this in front.
std::string SignPrefix(const Directive& directive, bool negative) {
  if (negative) return "-";
  if (directive.plus) return "+";
  if (directive.space) return " ";
  return "";
}

// FormatOne formats one argument; false means the verb does not suit the value's kind.
bool FormatOne(char verb, const Directive& directive, const Value& v, std::string& out) {
  std::string body;
  bool numeric = false;
  const auto i = AsInt(v);
  const double* d = v.Get<double>();
  const Text* s = v.Get<Text>();
  switch (verb) {
    case 'v':
      if (i || d) {
        numeric = true;
        if (i)
          body = SignPrefix(directive, *i < 0) +
                 std::to_string(*i < 0 ? -static_cast<std::uint64_t>(*i) : static_cast<std::uint64_t>(*i));
        else {
          // The sign is taken from signbit and the digits from the absolute value, so the flags
          // apply as for integers and a negative zero keeps its minus.
          std::string t;
          AppendDouble(std::fabs(*d), t);
          body = SignPrefix(directive, std::signbit(*d)) + t;
        }
      } else {
        AppendDefaultText(v, body);
      }
      break;
    case 's':
      // Numbers, truths and null do not suit %s; other kinds print in their default text form.
      if (i || d || v.Get<bool>() || v.IsNull()) return false;
      AppendDefaultText(v, body);
      if (directive.precision >= 0) {
        size_t runes = 0, at = 0;
        // Precision counts UTF-8 characters, not bytes. Each round takes a lead byte and the
        // continuation bytes (10xxxxxx) after it, so no character is cut in half: "%.2s" of
        // "héllo" stops at byte 3 and gives "hé".
        while (at < body.size() && runes < static_cast<size_t>(directive.precision)) {
          ++at;
          while (at < body.size() && (static_cast<unsigned char>(body[at]) & 0xC0) == 0x80) ++at;
          ++runes;
        }
        body.resize(at);
      }
      break;
    case 'd':
      if (!i) return false;
      numeric = true;
      // The magnitude is negated as unsigned, where wrapping is defined. Negating the smallest
      // int64 as signed would overflow; here it gives 9223372036854775808, and the minus comes
      // from SignPrefix.
      body = SignPrefix(directive, *i < 0) +
             std::to_string(*i < 0 ? -static_cast<std::uint64_t>(*i) : static_cast<std::uint64_t>(*i));
      break;
    case 'q':
      // Text gets double quotes and escapes, while an integer is taken as a code point in single
      // quotes: 65 prints as 'A'.
      if (s) {
        AppendQuoted(*s, body);
      } else if (i) {
        body = "'";
        AppendRune(*i, body);
        body += "'";
      } else {
        return false;
      }
      break;
    case 'c':
      if (!i) return false;
      AppendRune(*i, body);
      break;
    case 't':
      if (!v.Get<bool>()) return false;
      body = *v.Get<bool>() ? "true" : "false";
      break;
    case 'x':
    case 'X': {
      const bool upper = verb == 'X';
      if (i) {
        numeric = true;
        const std::uint64_t mag = *i < 0 ? -static_cast<std::uint64_t>(*i) : static_cast<std::uint64_t>(*i);
        body = SignPrefix(directive, *i < 0) + (directive.sharp ? (upper ? "0X" : "0x") : "") +
               (upper ? fmt::format("{:X}", mag) : fmt::format("{:x}", mag));
      } else if (s) {
        for (char ch : s->view())
          body += upper ? fmt::format("{:02X}", static_cast<unsigned char>(ch))
                        : fmt::format("{:02x}", static_cast<unsigned char>(ch));
      } else {
        return false;
      }
      break;
    }
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G': {
      // Integers are refused here, not converted, so %f of an integer ends in AppendBad.
      if (!d) return false;
      numeric = true;
      const double mag = std::fabs(*d);
      std::string t;
      // Setting bit 0x20 turns an ASCII capital into its small letter, so E and G share the
      // branches of e and g; the capital exponent is put in afterwards.
      const char lower = static_cast<char>(verb | 0x20);
      if (std::isnan(*d)) {
        t = "NaN";
      } else if (std::isinf(*d)) {
        t = "Inf";
        // Positive infinity carries its plus even without a flag. When a flag is set the sign is
        // left to SignPrefix below, so there is never a double one.
        if (!std::signbit(*d) && !directive.plus && !directive.space) t = "+Inf";
      } else if (lower == 'g' && directive.precision < 0) {
        AppendDouble(mag, t);
      } else {
        // Six digits is the default for f and e only; g without a precision was handled above by
        // AppendDouble.
        const int prec = directive.precision < 0 ? 6 : directive.precision;
        t = lower == 'f'   ? fmt::format("{:.{}f}", mag, prec)
            : lower == 'e' ? fmt::format("{:.{}e}", mag, prec)
                           : fmt::format("{:.{}g}", mag, prec);
      }
      if (verb == 'E' || verb == 'G') {
        for (char& ch : t) ch = (ch == 'e') ? 'E' : ch;
      }
      // The sign bit of a NaN is ignored, so it never prints with a minus; only the plus flag adds
      // a sign.
      body = (std::isnan(*d) ? (directive.plus ? "+" : "") : SignPrefix(directive, std::signbit(*d))) + t;
      break;
    }
    default:
      return false;
  }
  Pad(directive, body, numeric, out);
  return true;
}

void AppendBad(char verb, const Value& v, std::string& out) {
  out += "%!";
  out += verb;
  out += '(';
  // Null has no value to show after its kind, so %d of null gives "%!d(<nil>)", while a text gives
  // "%!d(string=abc)".
  if (v.IsNull()) {
    out += "<nil>";
  } else {
    out += KindName(v);
    out += '=';
    AppendDefaultText(v, out);
  }
  out += ')';
}

constexpr int kMaxWidth = 100000;

// ReadNumber reads a width or precision; too large a number is reported as -2.
int ReadNumber(std::string_view f, size_t& i) {
  int n = 0;
  while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
    // Accumulating stops once the limit is passed, so n stays below about a million and cannot
    // overflow, but the remaining digits are still consumed, so that the verb is found after them.
    // Without digits the result is 0.
    if (n <= kMaxWidth) n = n * 10 + (f[i] - '0');
    ++i;
  }
  return n > kMaxWidth ? -2 : n;
}

// Built on first use and constant afterwards. The std::less<> comparator lets a string_view be
// looked up without making a std::string.
const std::map<std::string, BuiltinFunction, std::less<>>& Builtins() {
  static const std::map<std::string, BuiltinFunction, std::less<>> kMap = {
      {"not", ValueOf<Not>},
      {"len", Len},
      {"index", Index},
      {"slice", Slice},
      {"eq", ValueOf<Eq>},
      {"ne", ValueOf<Ne>},
      {"lt", ValueOf<Lt>},
      {"le", ValueOf<Le>},
      {"gt", ValueOf<Gt>},
      {"ge", ValueOf<Ge>},
      {"print", [](Args a) -> platform::Result<Value> { return Value(Sprint(a, false)); }},
      {"println", [](Args a) -> platform::Result<Value> { return Value(Sprint(a, true)); }},
      {"printf",
       [](Args a) -> platform::Result<Value> {
         if (a.empty()) return Fail("wrong number of args for printf: want at least 1 got 0");
         const auto* f = a[0].Get<Text>();
         if (f == nullptr) return Fail(fmt::format("printf format has type {}; should be string", KindName(a[0])));
         // The format is argument 0, so Sprintf counts its own arguments from the one after it.
         return Value(Sprintf(*f, a.subspan(1)));
       }},
      {"html", EscapeBuiltin<EscapeHtml>},
      {"js", EscapeBuiltin<EscapeJsString>},
      {"urlquery", EscapeBuiltin<EscapeUrlQuery>},
  };
  return kMap;
}

}  // namespace

BuiltinFunction FindBuiltin(std::string_view name) {
  auto it = Builtins().find(name);
  return it == Builtins().end() ? nullptr : it->second;
}

BuiltinTest FindBuiltinTest(std::string_view name) {
  // The same functions are wrapped by ValueOf in Builtins, so a test added to one table belongs in
  // the other too.
  static const std::map<std::string, BuiltinTest, std::less<>> kTests = {
      {"not", Not}, {"eq", Eq}, {"ne", Ne}, {"lt", Lt}, {"le", Le}, {"gt", Gt}, {"ge", Ge},
  };
  auto it = kTests.find(name);
  return it == kTests.end() ? nullptr : it->second;
}

Comparison FindComparison(std::string_view name) {
  static const std::map<std::string, Comparison, std::less<>> kComparisons = {
      {"eq", Comparison::kEq}, {"ne", Comparison::kNe}, {"lt", Comparison::kLt},
      {"le", Comparison::kLe}, {"gt", Comparison::kGt}, {"ge", Comparison::kGe},
  };
  auto it = kComparisons.find(name);
  return it == kComparisons.end() ? Comparison::kNone : it->second;
}

BuiltinText FindBuiltinText(std::string_view name) { return name == "slice" ? SliceText : nullptr; }

std::string Sprintf(std::string_view f, Args args) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < f.size();) {
    if (f[i] != '%') {
      size_t pct = f.find('%', i);
      // With no further '%', pct is npos and the length is far too large, which substr limits to
      // the rest of the format.
      out += f.substr(i, pct - i);
      i = pct == std::string_view::npos ? f.size() : pct;
      continue;
    }
    ++i;
    Directive directive;
    // Flags may come in any order and repeat. A leading 0 is taken here as a flag and not as part
    // of the width, so "%05d" gives zero padding and width 5.
    for (; i < f.size(); ++i) {
      const char c = f[i];
      if (c == '-')
        directive.minus = true;
      else if (c == '+')
        directive.plus = true;
      else if (c == '0')
        directive.zero = true;
      else if (c == ' ')
        directive.space = true;
      else if (c == '#')
        directive.sharp = true;
      else
        break;
    }
    directive.width = ReadNumber(f, i);
    if (i < f.size() && f[i] == '.') {
      ++i;
      directive.precision = ReadNumber(f, i);
    }
    // Notes the oversized number in the output, then goes on without width or precision, so the
    // argument is still printed and later verbs keep their own arguments.
    if (directive.width == -2 || directive.precision == -2) {
      out += "%!(BADWIDTH)";
      directive.width = directive.precision = -1;
    }
    // The format ended inside a directive: "50%" gives "50%!(NOVERB)".
    if (i >= f.size()) {
      out += "%!(NOVERB)";
      break;
    }
    const char verb = f[i++];
    // Tested before an argument is taken, so "%%" uses none up.
    if (verb == '%') {
      out += '%';
      continue;
    }
    if (next >= args.size()) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    const Value& v = args[next++];
    if (!FormatOne(verb, directive, v, out)) AppendBad(verb, v, out);
  }
  // Arguments without a verb are listed at the end with their kinds: the format "%d" with 1 and
  // "a" gives "1%!(EXTRA string=a)".
  if (next < args.size()) {
    out += "%!(EXTRA ";
    for (size_t k = next; k < args.size(); ++k) {
      if (k > next) out += ", ";
      out += KindName(args[k]);
      out += '=';
      AppendDefaultText(args[k], out);
    }
    out += ')';
  }
  return out;
}

}  // namespace platform::html_template::internal
