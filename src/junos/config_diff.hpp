// Line comparison of two configuration texts, ignoring order and counts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace cvbgp::junos {

struct DiffLine {
  std::string type;  // "removed" or "added"
  std::string line;  // the whole line, untrimmed
};

// Old lines missing from the new text, then new lines missing from the old;
// blank lines never count and a carriage return is part of its line.
std::vector<DiffLine> diff_configs(std::string_view old_text, std::string_view new_text);

base::Json to_json(const DiffLine& d);

}  // namespace cvbgp::junos
