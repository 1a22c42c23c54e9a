// Command lines as an operator may see them: authentication keys masked.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace cvbgp::routerbgp {

inline constexpr std::string_view kMaskedKey = "\"********\"";

// Every "authentication-key" value is replaced by kMaskedKey.
std::vector<std::string> mask_keys(std::vector<std::string> lines);

}  // namespace cvbgp::routerbgp
