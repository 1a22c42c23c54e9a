#include "junos/isis_state.hpp"

#include "junos/views.hpp"

namespace cvbgp::junos {

base::Result<std::vector<ISISAdjacency>> get_isis_adjacencies(CommandRunner& router) {
  return read_parsed(router, "show isis adjacency", parse_isis_adjacencies);
}

base::Result<std::vector<ISISInterface>> get_isis_interfaces(CommandRunner& router) {
  return read_parsed(router, "show isis interface", parse_isis_interfaces);
}

base::Result<LoopbackISO> get_loopback_iso(CommandRunner& router) {
  auto text = get_config_set(router, "interfaces lo0");
  if (!text) return base::fail(text.error());
  return parse_loopback_iso(*text);
}

}  // namespace cvbgp::junos
