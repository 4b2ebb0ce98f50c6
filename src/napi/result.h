// Result<T>: a value or an ErrorCode, never both. The macros below pass the
// first failure up unchanged, which is how every failure travels to the
// entry points.
#pragma once

#include "error_code.h"

#include <utility>

template <typename T>
struct [[nodiscard]] Result {
  T value{};
  ErrorCode error = ErrorCode::Ok;

  Result(T v) : value(std::move(v)) {}  // NOLINT: implicit by design
  Result(ErrorCode e) : error(e) {}     // NOLINT: implicit by design

  bool ok() const { return error == ErrorCode::Ok; }
};

#define ETF_CONCAT_INNER(a, b) a##b
#define ETF_CONCAT(a, b) ETF_CONCAT_INNER(a, b)

// Evaluates an expression giving an ErrorCode; returns it when it is a failure.
#define TRY(expr)                                              \
  do {                                                         \
    const ErrorCode etf_try_code_ = (expr);                    \
    if (etf_try_code_ != ErrorCode::Ok) [[unlikely]]           \
      return etf_try_code_;                                    \
  } while (0)

// Evaluates an expression giving a Result; returns its code on failure,
// otherwise declares `decl` holding the value.
#define TRY_ASSIGN_IMPL(tmp, decl, expr)                       \
  auto tmp = (expr);                                           \
  if (!tmp.ok()) [[unlikely]]                                  \
    return tmp.error;                                          \
  decl = std::move(tmp.value)

#define TRY_ASSIGN(decl, expr) \
  TRY_ASSIGN_IMPL(ETF_CONCAT(etf_result_, __LINE__), decl, expr)

// Converts a Node-API status at once and returns it when it is a failure.
#define TRY_NAPI(call) TRY(statusToError(call))
