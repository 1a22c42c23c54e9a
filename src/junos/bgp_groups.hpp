// BGP groups of the router's configuration, read in set form.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "junos/runner.hpp"

namespace cvbgp::junos {

struct BGPGroupConfig {
  std::string name;
  std::string type;
  std::string peer_as;
  std::string local_as;
  std::vector<std::string> neighbors;  // each once, in order of first line
  std::vector<std::string> import_policy;
  std::vector<std::string> export_policy;
};

void to_json(base::Json& j, const BGPGroupConfig& group);

// Groups in order of first appearance (callers that need another order sort).
std::vector<BGPGroupConfig> parse_bgp_groups(std::string_view text);
// "show configuration protocols bgp | display set".
base::Result<std::vector<BGPGroupConfig>> get_bgp_groups(CommandRunner& router);

}  // namespace cvbgp::junos
