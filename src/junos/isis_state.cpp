#include "junos/isis_state.hpp"

#include "junos/views.hpp"

namespace cvbgp::junos {

base::Result<std::vector<ISISAdjacency>> get_isis_adjacencies(CommandRunner& router) {
  auto reply = router.run_command("show isis adjacency");
  if (!reply.ok()) return base::fail(*reply.error);
  return parse_isis_adjacencies(reply.output);
}

base::Result<std::vector<ISISInterface>> get_isis_interfaces(CommandRunner& router) {
  auto reply = router.run_command("show isis interface");
  if (!reply.ok()) return base::fail(*reply.error);
  return parse_isis_interfaces(reply.output);
}

base::Result<LoopbackISO> get_loopback_iso(CommandRunner& router) {
  auto text = get_config_set(router, "interfaces lo0");
  if (!text) return base::fail(text.error());
  return parse_loopback_iso(*text);
}

}  // namespace cvbgp::junos
