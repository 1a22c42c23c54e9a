// Errors as values: a lower-case message chain, "step: cause".
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace cvbgp::base {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}

  const std::string& message() const { return message_; }
  std::string_view what() const { return message_; }

  // "step: cause" — each layer names the step it was doing.
  Error wrap(std::string_view step) const { return Error(fmt::format("{}: {}", step, message_)); }

  template <typename... Args>
  Error wrapf(fmt::format_string<Args...> step, Args&&... args) const {
    return wrap(fmt::format(step, std::forward<Args>(args)...));
  }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string message_;
};

template <typename T = void>
using Result = std::expected<T, Error>;

// A failed Result from a formatted message: `return fail("neighbor {} not found", addr);`
template <typename... Args>
std::unexpected<Error> fail(fmt::format_string<Args...> format, Args&&... args) {
  return std::unexpected<Error>(Error(fmt::format(format, std::forward<Args>(args)...)));
}

inline std::unexpected<Error> fail(Error error) { return std::unexpected<Error>(std::move(error)); }

// Passes the error of `result` on, wrapped with `step`.
template <typename T>
std::unexpected<Error> wrap(const Result<T>& result, std::string_view step) {
  return std::unexpected<Error>(result.error().wrap(step));
}

}  // namespace cvbgp::base

template <>
struct fmt::formatter<cvbgp::base::Error> : fmt::formatter<std::string_view> {
  auto format(const cvbgp::base::Error& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};
