#include "support/peers/rr/speaker_setup.hpp"

#include "speaker/codec/communities.hpp"
#include "support/peers/rr/received_table.hpp"

namespace cvbgp::test::rr {

using base::Result;

speaker::GlobalConfig speaker_global_config(const ReflectorConfig& config) {
  return {.asn = config.asn, .router_id = config.address, .listen_port = config.port};
}

Result<void> add_reflector_clients(speaker::Control& control, const ReflectorConfig& config) {
  auto ctx = base::Context::background();
  for (const auto& client : config.clients) {
    speaker::PeerSettings s;
    s.address = client;
    s.peer_as = config.asn;
    s.families = {config.v6 ? speaker::kIpv6Unicast : speaker::kIpv4Unicast};
    s.route_reflector.client = true;
    s.passive = true;
    if (auto added = control.add_peer(ctx, s); !added) return base::fail(added.error().wrapf("add peer {}", client));
  }
  return {};
}

Result<void> mark_and_soft_reset(speaker::Control& control, const ReflectorConfig& config) {
  auto ctx = base::Context::background();
  speaker::Statement mark;
  mark.name = "cv-mark";
  mark.actions.communities.add = {speaker::community_to_string(kMarker)};
  if (auto added = control.add_policy(ctx, {"cv-mark", {mark}}, true); !added)
    return base::fail(added.error().wrap("add policy"));
  speaker::PolicyAssignment assignment;
  assignment.direction = speaker::PolicyDirection::import_;
  assignment.policies = {"cv-mark"};
  if (auto assigned = control.add_policy_assignment(ctx, assignment); !assigned)
    return base::fail(assigned.error().wrap("assign policy"));
  for (const auto& client : config.clients)
    if (auto reset = control.soft_reset(ctx, client, speaker::SoftResetDirection::both, ""); !reset)
      return base::fail(reset.error().wrapf("soft reset {}", client));
  return {};
}

}  // namespace cvbgp::test::rr
