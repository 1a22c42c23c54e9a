// The outcome of route origin validation.
#pragma once

#include <string_view>

namespace cvbgp::policy {

enum class ValidationResult : int { valid = 0, invalid = 1, not_found = 2, error = 3 };

// "valid", "invalid", "not-found"; "error" for error and any other value.
constexpr std::string_view to_string(ValidationResult r) {
  switch (r) {
    case ValidationResult::valid: return "valid";
    case ValidationResult::invalid: return "invalid";
    case ValidationResult::not_found: return "not-found";
    default: return "error";
  }
}

}  // namespace cvbgp::policy
