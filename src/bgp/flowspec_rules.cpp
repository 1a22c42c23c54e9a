// FlowSpec rules announced from, and withdrawn from, the global table. No
// state: the caller passes the same rule again to remove it.
#include "base/log.hpp"
#include "bgp/flowspec_builder.hpp"
#include "bgp/server.hpp"

namespace cvbgp::bgp {

base::Result<void> Server::add_flow_spec_rule(const base::Context& ctx, const FlowSpecRule& rule) {
  auto path = build_flowspec_path(rule, cfg_.asn);
  if (!path) return base::fail(path.error());
  if (auto r = bgp_->add_path(ctx, *path); !r) return base::wrap(r, "adding flowspec path");
  log::info("FlowSpec rule added", {{"id", rule.id}, {"dst", rule.dst_prefix}, {"action", rule.action}});
  return {};
}

base::Result<void> Server::remove_flow_spec_rule(const base::Context& ctx, const FlowSpecRule& rule) {
  auto path = build_flowspec_path(rule, cfg_.asn);
  if (!path) return base::fail(path.error());
  if (auto r = bgp_->delete_path(ctx, *path); !r) return base::wrap(r, "deleting flowspec path");
  log::info("FlowSpec rule removed", {{"id", rule.id}, {"dst", rule.dst_prefix}});
  return {};
}

}  // namespace cvbgp::bgp
