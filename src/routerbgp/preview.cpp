#include "routerbgp/preview.hpp"

namespace cvbgp::routerbgp {

std::vector<std::string> mask_keys(std::vector<std::string> lines) {
  constexpr std::string_view marker = " authentication-key ";
  for (auto& line : lines) {
    auto at = line.find(marker);
    if (at == std::string::npos) continue;
    line.replace(at + marker.size(), std::string::npos, kMaskedKey);
  }
  return lines;
}

}  // namespace cvbgp::routerbgp
