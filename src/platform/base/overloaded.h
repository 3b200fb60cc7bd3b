// Overloaded: one visitor for std::visit made of several lambdas, one per alternative.
//
//   std::visit(platform::Overloaded{[](int i) { ... }, [](const std::string& s) { ... }}, variant);
#pragma once

namespace platform {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Spelled out for compilers that do not yet deduce an aggregate's template arguments (clang before 17).
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace platform
