#pragma once
// A visitor made of lambdas, for std::visit over the variants of the engine's errors and events.

namespace launcher {

template <typename... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <typename... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace launcher
