#include "junos/firewall_state.hpp"

#include "junos/views.hpp"

namespace cvbgp::junos {

base::Result<std::vector<FirewallFilterTerm>> get_firewall_terms(CommandRunner& router) {
  auto text = get_config_set(router, "firewall");
  if (!text) return base::fail(text.error());
  return parse_firewall_terms(*text);
}

}  // namespace cvbgp::junos
