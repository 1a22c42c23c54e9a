// The create-only scaffold a router needs before intents are applied to it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "routerbgp/differences.hpp"

namespace cvbgp::routerbgp {

struct Baseline {
  std::vector<std::string> lines;
  Differences differences;  // additions only
};

// Creates only what the router lacks; never changes or deletes anything.
Baseline generate_baseline(std::string_view live_text, std::uint32_t local_asn,
                           const std::vector<std::string>& own_v4, const std::vector<std::string>& own_v6);

}  // namespace cvbgp::routerbgp
