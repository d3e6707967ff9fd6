// Result<T>: an engine operation's value or the one LibraryError it failed with.
#pragma once

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "library/errors.h"

namespace kestrine::library {

template <class T>
class [[nodiscard]] Result {
  static_assert(!std::is_same_v<T, LibraryError>, "Result<LibraryError> is ambiguous");

 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(LibraryError error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &std::get<0>(v_); }
  const T* operator->() const { return &std::get<0>(v_); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const LibraryError& error() const { return std::get<1>(v_); }
  LibraryError take_error() { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, LibraryError> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(LibraryError error) : e_(std::move(error)) {}

  bool ok() const { return !e_.has_value(); }
  explicit operator bool() const { return ok(); }
  const LibraryError& error() const { return *e_; }
  LibraryError take_error() { return std::move(*e_); }

 private:
  std::optional<LibraryError> e_;
};

// Success or a LibraryError.
using Status = Result<void>;

}  // namespace kestrine::library
