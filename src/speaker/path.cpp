#include "speaker/path.hpp"

namespace cvbgp::speaker {

std::string nlri_text(const Nlri& nlri) {
  if (const auto* prefix = std::get_if<PrefixKey>(&nlri)) return prefix->to_string();
  return std::get<FlowSpecNlri>(nlri).to_string();
}

}  // namespace cvbgp::speaker
