// The AS number of the fabric in the bgp tests.
#pragma once

#include <cstdint>

namespace cvbgp::bgp::test_fabric {

inline constexpr std::uint32_t kAsn = 65550;

}  // namespace cvbgp::bgp::test_fabric
