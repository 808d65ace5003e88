/*
 * Tests that TSM_TRY and TSM_TRY_ASSIGN either pass an error up unchanged or let the function go
 * on, and that each evaluates its operand once. A table runs forward and assign with a value and
 * with an error, then checks the result, the Calls count and whether the line after the macro ran.
 * sum and as_text cover two assignments in one scope, a move-only value and a change of value
 * type.
 */
#include "common/try.hpp"

#include <gtest/gtest.h>

#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace {

using Result = std::expected<int, std::string>;

// How often the operand was evaluated, to show that each macro evaluates it once.
struct Calls {
  int count = 0;
  // Counting each call here is what shows the macro evaluated its operand once.
  Result next(Result value) {
    ++count;
    return value;
  }
};

Result forward(Calls& calls, Result given, int& reached) {
  TSM_TRY(calls.next(std::move(given)));
  reached = 1;
  return 7;
}

Result assign(Calls& calls, Result given, int& reached) {
  // With 3 the value is 3 and 6 is returned; with an error the function returns before reached is
  // set.
  TSM_TRY_ASSIGN(const int value, calls.next(std::move(given)));
  reached = 1;
  return value * 2;
}

// Two in one scope, and a value that can only be moved.
std::expected<std::unique_ptr<int>, std::string> make(std::expected<int, std::string> value) {
  if (!value) return std::unexpected(value.error());
  return std::make_unique<int>(*value);
}
std::expected<int, std::string> sum(Result a, Result b) {
  TSM_TRY_ASSIGN(auto first, make(std::move(a)));
  // Each macro's hidden variable gets its own __COUNTER__ name, so both fit in one scope.
  TSM_TRY_ASSIGN(auto second, make(std::move(b)));
  return *first + *second;
}

// A different value type on the way up: only the error is forwarded.
std::expected<std::string, std::string> as_text(Result given) {
  TSM_TRY_ASSIGN(auto value, std::move(given));
  return std::to_string(value);
}

TEST(Try, EachFormForwardsTheErrorOrGoesOnEvaluatingItsOperandOnce) {
  using Form = Result (*)(Calls&, Result, int&);
  const Result broken = std::unexpected(std::string("broken"));
  struct Case {
    const char* form;
    Form call;
    Result given;
    Result expected;
  };
  const Case cases[] = {
      {"TSM_TRY", forward, Result(3), Result(7)},
      {"TSM_TRY", forward, broken, broken},
      {"TSM_TRY_ASSIGN", assign, Result(3), Result(6)},
      {"TSM_TRY_ASSIGN", assign, broken, broken},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form);
    Calls calls;
    int reached = 0;
    EXPECT_EQ(c.call(calls, c.given, reached), c.expected);
    EXPECT_EQ(calls.count, 1);
    // reached is 1 only for a value: an error returns before the following line runs.
    EXPECT_EQ(reached, c.given ? 1 : 0);
  }
}

TEST(TryAssign, SeveralInOneScopeMoveTheirValues) {
  EXPECT_EQ(sum(Result(2), Result(5)), Result(7));
  EXPECT_EQ(sum(Result(2), std::unexpected(std::string("second"))), std::unexpected(std::string("second")));
  // The first error returns at once, so the second make is never reached.
  EXPECT_EQ(sum(std::unexpected(std::string("first")), std::unexpected(std::string("second"))),
            std::unexpected(std::string("first")));
  using Text = std::expected<std::string, std::string>;
  EXPECT_EQ(as_text(Result(12)), Text("12"));
  EXPECT_EQ(as_text(std::unexpected(std::string("no"))), Text(std::unexpected(std::string("no"))));
}

}  // namespace
