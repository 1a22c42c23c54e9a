#include "routerbgp/preview.hpp"

#include <string_view>

#include "routerbgp/apply_commands.hpp"

namespace cvbgp::routerbgp {

// Only neighbour keys are secret here: policy-options communities are route
// tags and stay readable.
std::vector<std::string> preview_commands(const Differences& d) {
  constexpr std::string_view marker = " authentication-key ";
  std::vector<std::string> lines = apply_differences(d);
  for (auto& line : lines) {
    if (auto at = line.find(marker); at != std::string::npos)
      line.replace(at + marker.size(), std::string::npos, "\"********\"");
  }
  return lines;
}

}  // namespace cvbgp::routerbgp
