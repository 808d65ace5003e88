#pragma once
// Forwarding an error up one call, for functions returning std::expected.
//
// TSM_TRY(expr): when `expr` (a std::expected, named or computed) holds an error, the enclosing
// function returns that error unchanged, as std::unexpected; otherwise execution goes on and a named
// expected keeps its value. A statement, not an expression: it works on every C++23 compiler, with no
// statement-expression extension.
//
// TSM_TRY_ASSIGN(decl, expr): evaluates `expr` (a std::expected of a value) once; on an error the
// enclosing function returns it, as TSM_TRY does; otherwise `decl` (`auto x`, `const auto x`, `T x`)
// is declared and initialised by moving the value out. It expands to several statements (a hidden
// variable, the check and the declaration), so it cannot be the body of an unbraced if, else or loop,
// and `decl` lives on in the enclosing scope.
//
// Both are only for pure forwards; an error that is wrapped or converted on the way up is written out
// where it happens. Any thread may use them: they touch nothing but their arguments.

#include <expected>
#include <utility>

#define TSM_TRY(expr)                                           \
  if (auto&& tsm_try_result_ = (expr); !tsm_try_result_)        \
    return std::unexpected(std::move(tsm_try_result_.error())); \
  else                                                          \
    static_cast<void>(0)

#define TSM_TRY_CONCAT_INNER_(a, b) a##b
#define TSM_TRY_CONCAT_(a, b) TSM_TRY_CONCAT_INNER_(a, b)
#define TSM_TRY_ASSIGN(decl, ...) TSM_TRY_ASSIGN_IMPL_(TSM_TRY_CONCAT_(tsm_try_assign_, __COUNTER__), decl, __VA_ARGS__)
#define TSM_TRY_ASSIGN_IMPL_(result, decl, ...)                   \
  auto&& result = (__VA_ARGS__);                                  \
  if (!result) return std::unexpected(std::move(result.error())); \
  decl = std::move(*result)
