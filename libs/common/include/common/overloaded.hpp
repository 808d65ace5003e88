#pragma once
// A visitor made of lambdas, for std::visit over variants: every alternative names its own case, so
// that a new alternative fails to compile until it is handled.

namespace common {

template <typename... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <typename... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace common
