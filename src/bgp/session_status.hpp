// The live state of a BGP session as records and answers show it.
#pragma once

#include <string>

namespace cvbgp::bgp {

// "idle", "connect", "active", "opensent", "openconfirm", "established" or
// "down"; empty until the first event or listing.
using SessionStatus = std::string;

inline constexpr const char* kStatusIdle = "idle";
inline constexpr const char* kStatusConnect = "connect";
inline constexpr const char* kStatusActive = "active";
inline constexpr const char* kStatusOpenSent = "opensent";
inline constexpr const char* kStatusOpenConfirm = "openconfirm";
inline constexpr const char* kStatusEstablished = "established";
inline constexpr const char* kStatusDown = "down";

}  // namespace cvbgp::bgp
