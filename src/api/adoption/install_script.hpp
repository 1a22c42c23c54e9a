// The bash script an adopting host runs: it fetches the executable, writes
// the edge configuration and the unit, starts the service and registers the
// edge with the central. Every value from the token or the request is
// escaped for the place it stands in, so it stays literal text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace cvbgp::api {

struct InstallScriptInput {
  std::string name;
  std::string short_name;
  std::string location;
  std::string token;
  std::string edge_id;
  std::string secret;
  std::string central_rr;  // the central route reflector's address
  std::string base_url;    // "http://host[:port]" the script was fetched from
  std::uint32_t asn = 0;
  std::string channel_url;
};

// The answer to a script request without a valid token.
inline constexpr std::string_view kInvalidTokenScript = "echo 'Error: Invalid or expired adoption token'; exit 1";

// Lines between these two comments write the configuration file; they need
// INSTALL_DIR, SERVICE_NAME, HOST_IP, BGP_PORT, METRICS_PORT and API_PORT set.
inline constexpr std::string_view kConfigPartBegin = "# --- configuration file ---";
inline constexpr std::string_view kConfigPartEnd = "# --- end of configuration file ---";

std::string install_script(const InstallScriptInput& in);

}  // namespace cvbgp::api
