// Where the RPKI ROA feed is fetched from.
#pragma once

#include <string>
#include <string_view>

namespace cvbgp::policy {

// Used when neither the configuration nor the environment names a feed.
inline constexpr std::string_view kDefaultRpkiFeed = "https://console.rpki-client.org/vrps.json";
inline constexpr std::string_view kRpkiFeedEnv = "RPKI_VALIDATOR_URL";

// The configured address; when empty (or an unresolved "${NAME}" reference),
// the environment's RPKI_VALIDATOR_URL; when that is empty too, the public default.
std::string rpki_feed_address(std::string_view configured);

// The address actually fetched: one trailing "/" dropped; kept as it is when
// it ends in ".json" or "/json" or holds "/api/"; else "/api/v1/origins" is
// appended. Empty stays empty.
std::string rpki_feed_url(std::string_view address);

}  // namespace cvbgp::policy
