// AS-path patterns on the flattened path: "_" is a boundary between AS
// numbers (or the path's start or end), "^" the start, "$" the end. The
// forms built of whole AS numbers ("_65001$", "^65001_", "_65001_65002_",
// "^$") are matched on the numbers directly; any other pattern is a regular
// expression over the path written as "65001 65002 65003".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "speaker/codec/as_path.hpp"

namespace re2 {
class RE2;
}

namespace cvbgp::speaker::policy {

class AsPathPattern {
 public:
  static base::Result<AsPathPattern> compile(std::string_view pattern);

  bool matches(const AsPath& path) const;
  const std::string& text() const { return text_; }

 private:
  bool matches_numbers(const std::vector<std::uint32_t>& flat) const;

  std::string text_;
  // Whole-number form: the numbers in a row, anchored at either end or not.
  std::vector<std::uint32_t> numbers_;
  bool at_start_ = false;
  bool at_end_ = false;
  // Otherwise a regular expression.
  std::shared_ptr<const re2::RE2> regex_;
};

}  // namespace cvbgp::speaker::policy
