#pragma once
// TSM_TRY(expr): when `expr` (a std::expected, named or computed) holds an error, the enclosing
// function returns that error unchanged, as std::unexpected; otherwise execution goes on and a named
// expected keeps its value. A statement, not an expression: it works on every C++23 compiler, with no
// statement-expression extension. Only for pure forwards; an error that is wrapped or converted on the
// way up is written out where it happens.

#include <expected>
#include <utility>

#define TSM_TRY(expr)                                                          \
  if (auto&& tsm_try_result_ = (expr); !tsm_try_result_)                       \
    return std::unexpected(std::move(tsm_try_result_.error()));                \
  else                                                                         \
    static_cast<void>(0)
