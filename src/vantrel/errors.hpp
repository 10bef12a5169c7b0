#pragma once
// The one error enumeration of the system. Operations return Result<T>; the
// Python boundary turns an error into the built-in exception of its kind.
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "vantrel/runtime/handle.hpp"

namespace vantrel {


using OptText = std::optional<std::string>;

// A Python exception kept by an error value. This header names no Python type:
// the Python layer creates the holder, whose deleter drops the reference with
// the interpreter lock held.
using CapturedException = std::shared_ptr<void>;

namespace err {
struct TypeMismatch { std::string expected; std::string got; OptText context; };
struct NodeNotFound { std::string uid; OptText context; };
struct EdgeNotFound { std::string uid; OptText context; };
struct InvalidPattern { std::string pattern; std::string reason; };
struct InvalidQuery { std::string message; OptText context; };
struct InvalidIdentifier { std::string name; std::string reason; };
struct PropertyError { std::string key; std::string message; };
struct VariableNotFound { std::string name; OptText context; };
struct SchemaValidation { std::string schema; std::string reason; };
// `cause`: the user's exception, when there is one; it becomes the raised RuntimeError's __cause__.
struct PythonError { std::string message; OptText context; CapturedException cause; };
// `existing` and `new_`: the Node (Edge) objects, for the text.
struct NodeAlreadyExists {
  std::string message;
  py::Ref existing;
  py::Ref new_;
};
struct EdgeAlreadyExists {
  std::string message;
  py::Ref existing;
  py::Ref new_;
};
struct VariableAlreadyExists { std::string name; OptText context; };
struct ContextConflict { std::string message; OptText context; };
struct IndexOutOfRange { std::size_t idx; std::size_t length; OptText context; };
struct EvaluationError { std::string message; };
struct InvalidType { std::string reason; };
struct LockError { std::string rw; std::string message; OptText context; };
struct ConstantNotFound { std::string name; OptText context; };
struct SerializationError { std::string message; OptText context; };
// Not one of the twenty kinds: a text nested deeper than the parsers follow.
// Raised in Python as RecursionError.
struct NestingTooDeep { std::string what; };
// Not one of the twenty kinds: an exception that must reach the caller as it
// is, never converted. A request to stop (KeyboardInterrupt, SystemExit, any
// exception that is not an Exception) raised in code the module called, or
// what a signal handler raised while a lock was awaited. `name` is its class.
struct StopRequest { std::string name; CapturedException exception; };
}  // namespace err

using VantrelError = std::variant<
    err::TypeMismatch, err::NodeNotFound, err::EdgeNotFound, err::InvalidPattern, err::InvalidQuery,
    err::InvalidIdentifier, err::PropertyError, err::VariableNotFound, err::SchemaValidation,
    err::PythonError, err::NodeAlreadyExists, err::EdgeAlreadyExists, err::VariableAlreadyExists,
    err::ContextConflict, err::IndexOutOfRange, err::EvaluationError, err::InvalidType,
    err::LockError, err::ConstantNotFound, err::SerializationError, err::NestingTooDeep, err::StopRequest>;

template <class T>
using Result = std::expected<T, VantrelError>;

// The message a Python caller sees.
std::string error_text(const VantrelError& error);

// Kind name and fields by name; for reports of internal faults only.
std::string error_debug(const VantrelError& error);

inline constexpr std::string_view poisoned_lock_message = "poisoned lock: another task failed inside";
inline constexpr std::string_view lock_busy_message = "lock already held by an operation in progress";

}  // namespace vantrel

// Early return of the error of a Result-returning expression.
#define VT_CONCAT_(a, b) a##b
#define VT_CONCAT(a, b) VT_CONCAT_(a, b)
#define VT_TRY_IMPL(tmp, lhs, expr)                                   \
  auto tmp = (expr);                                                  \
  if (!tmp) return std::unexpected(std::move(tmp).error());           \
  lhs = std::move(*tmp)
// VT_TRY(auto x, expr): binds the value or returns the error.
#define VT_TRY(lhs, expr) VT_TRY_IMPL(VT_CONCAT(vt_try_, __LINE__), lhs, expr)
// VT_CHECK(expr): returns the error of a Result<void>-like expression.
#define VT_CHECK(expr)                                                \
  do {                                                                \
    if (auto vt_check_ = (expr); !vt_check_)                          \
      return std::unexpected(std::move(vt_check_).error());           \
  } while (0)
