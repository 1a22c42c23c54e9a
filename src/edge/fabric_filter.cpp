// The fabric import filter on the central route reflector's session: only
// routes tagged by an edge of this edge's fabric get in, those of mapped
// edges with their backbone next hop while that backbone is up.
//
// The import assignment stays in place (default reject) while the policy is
// rebuilt under it, so no route from the central is judged unfiltered
// half-way; only a configuration without accepted communities removes it.
#include <fmt/format.h>

#include "base/log.hpp"
#include "edge/server.hpp"
#include "speaker/policy/compiled_set.hpp"

namespace cvbgp::edge {

namespace {

constexpr const char* kFabricPolicy = "fabric-import-filter";
constexpr const char* kAcceptAllSet = "fabric-accept-all";

// Values that are not three 32-bit numbers would sink the whole set.
std::vector<std::string> fabric_filter_usable_communities(const std::vector<std::string>& values) {
  std::vector<std::string> out;
  for (const auto& v : values) {
    if (auto parsed = speaker::policy::parse_large_community_text(v); !parsed) {
      log::warn("Fabric import: skipping invalid large community", {{"community", v}, {"error", parsed.error()}});
      continue;
    }
    out.push_back(v);
  }
  return out;
}

void fabric_filter_log_failure(const base::Result<void>& r, std::string_view step) {
  if (!r) log::error("Fabric import: speaker operation failed", {{"step", step}, {"error", r.error()}});
}

}  // namespace

void Server::set_backbone_health(std::shared_ptr<BackboneHealth> health) {
  std::unique_lock lock(mu_);
  backbone_ = std::move(health);
}

bool Server::filter_built_differs(std::string_view backbone_ip, bool up) const {
  std::lock_guard built(built_mu_);
  auto it = built_up_.find(backbone_ip);
  return it != built_up_.end() && it->second != up;
}

void Server::apply_fabric_import_filter_locked(const FabricConfig& config) {
  const std::string& central = cfg_.edge.central_rr;
  if (central.empty()) return;
  {
    // Only the entries of this build count from here on.
    std::lock_guard built(built_mu_);
    built_up_.clear();
  }
  const auto& sp = bgp_->get_server();
  const auto ctx = base::Context::background();
  const speaker::PolicyScope scope{.neighbor = central};
  const auto import = speaker::PolicyDirection::import_;
  std::shared_ptr<BackboneHealth> health;
  {
    std::shared_lock lock(mu_);
    health = backbone_;
  }

  auto soft_reset_in = [&] {
    fabric_filter_log_failure(sp->soft_reset(ctx, central, speaker::SoftResetDirection::in, "fabric import filter"),
                              "soft reset");
  };
  // Replace mode: after the rebuild the policy list is exactly this one.
  auto assign = [&] {
    speaker::PolicyAssignment a{
        .scope = scope, .direction = import, .policies = {kFabricPolicy}, .default_action = speaker::DefaultAction::reject};
    auto r = sp->add_policy_assignment(ctx, a, speaker::AssignmentMode::replace);
    if (r) return;
    fabric_filter_log_failure(r, "assign policy");
    // Fail closed: nothing from the central gets in until the next rebuild.
    a.policies.clear();
    fabric_filter_log_failure(sp->add_policy_assignment(ctx, a, speaker::AssignmentMode::replace), "reject all");
  };

  (void)sp->delete_policy(ctx, kFabricPolicy);  // absent the first time

  if (config.is_standalone) {
    speaker::Policy policy{.name = kFabricPolicy};
    policy.statements.push_back(
        {.name = fmt::format("{}-reject", kFabricPolicy), .actions = {.route_action = speaker::RouteAction::reject}});
    fabric_filter_log_failure(sp->add_policy(ctx, policy, false), "add policy");
    assign();
    soft_reset_in();
    log::info("Fabric import: standalone - rejecting all routes from central");
    return;
  }

  if (config.accept_communities.empty()) {
    fabric_filter_log_failure(sp->delete_policy_assignment(ctx, scope, import, {}, true), "delete assignment");
    // Routes the old filter rejected are judged again.
    soft_reset_in();
    log::info("Fabric import: no communities configured, accepting all");
    return;
  }

  bgp::WaveLocalPrefs prefs;
  if (config.wave_local_pref != 0) prefs.wave = config.wave_local_pref;
  if (config.fallback_local_pref != 0) prefs.fallback = config.fallback_local_pref;

  speaker::Policy policy{.name = kFabricPolicy};
  for (const auto& entry : config.next_hop_map) {
    if (auto parsed = speaker::policy::parse_large_community_text(entry.community); !parsed) {
      log::warn("Fabric import: skipping next-hop entry with invalid community",
                {{"edge", entry.edge_name}, {"community", entry.community}, {"error", parsed.error()}});
      continue;
    }
    speaker::DefinedSet set{.type = speaker::DefinedSetType::large_community,
                            .name = fmt::format("fabric-nh-{}", entry.edge_name),
                            .entries = {entry.community}};
    (void)sp->delete_defined_set(ctx, set.type, set.name);  // absent the first time
    fabric_filter_log_failure(sp->add_defined_set(ctx, set), "add next-hop set");

    speaker::Statement st{.name = fmt::format("{}-nh-{}", kFabricPolicy, entry.edge_name),
                          .conditions = {.large_community_set = speaker::SetMatch{set.name, speaker::MatchType::any}},
                          .actions = {.route_action = speaker::RouteAction::accept}};
    if (!entry.backbone_ip.empty()) {
      bool up = true;
      {
        std::lock_guard built(built_mu_);
        up = !health || health->is_backbone_up(entry.backbone_ip);
        built_up_[entry.backbone_ip] = up;
      }
      if (up) {
        st.actions.next_hop = entry.backbone_ip;
        st.actions.local_pref = prefs.wave;
        log::info("Fabric import: next-hop rewrite via MPLS (backbone UP, wave-preferred)",
                  {{"edge", entry.edge_name},
                   {"community", entry.community},
                   {"next_hop", entry.backbone_ip},
                   {"local_pref", prefs.wave}});
      } else {
        st.actions.local_pref = prefs.fallback;
        log::warn("Fabric import: backbone DOWN, keeping original next-hop (internet fallback, below transit)",
                  {{"edge", entry.edge_name}, {"backbone_ip", entry.backbone_ip}, {"local_pref", prefs.fallback}});
      }
    }
    policy.statements.push_back(std::move(st));
  }

  // All values skipped leaves an empty set: the filter then rejects everything.
  speaker::DefinedSet accept_all{.type = speaker::DefinedSetType::large_community,
                                 .name = kAcceptAllSet,
                                 .entries = fabric_filter_usable_communities(config.accept_communities)};
  (void)sp->delete_defined_set(ctx, accept_all.type, accept_all.name);
  fabric_filter_log_failure(sp->add_defined_set(ctx, accept_all), "add accept set");
  policy.statements.push_back(
      {.name = fmt::format("{}-accept-fabric", kFabricPolicy),
       .conditions = {.large_community_set = speaker::SetMatch{kAcceptAllSet, speaker::MatchType::any}},
       .actions = {.route_action = speaker::RouteAction::accept}});

  fabric_filter_log_failure(sp->add_policy(ctx, policy, false), "add policy");
  assign();
  soft_reset_in();
  log::info("Fabric import: community filter + MPLS next-hop rewriting applied",
            {{"accept", config.accept_communities}, {"nh_rewrites", config.next_hop_map.size()}});
}

void Server::rebuild_fabric_import_filter() { fabric_rebuild_job()(); }

std::function<void()> Server::fabric_rebuild_job() {
  std::uint64_t ticket;
  {
    std::lock_guard t(filter_ticket_mu_);
    ticket = ++rebuilds_asked_;
  }
  return [this, ticket] { run_fabric_rebuild(ticket); };
}

void Server::run_fabric_rebuild(std::uint64_t ticket) {
  std::lock_guard rebuild(filter_mu_);
  {
    // A rebuild that began after this request read the same stored record
    // and health: this one would change nothing.
    std::lock_guard t(filter_ticket_mu_);
    if (rebuilds_begun_ >= ticket) return;
    rebuilds_begun_ = rebuilds_asked_;
  }
  auto config = fabric_config();
  if (!config) return;
  apply_fabric_import_filter_locked(*config);
}

void Server::receive_fabric_config(FabricConfig config) {
  std::shared_ptr<BackboneHealth> health;
  {
    std::unique_lock lock(mu_);
    fabric_config_ = config;
    health = backbone_;
  }
  if (health && !config.next_hop_map.empty()) {
    std::vector<BackboneTarget> targets;
    for (const auto& e : config.next_hop_map)
      targets.push_back({.edge_name = e.edge_name, .backbone_ip = e.backbone_ip, .community = e.community});
    health->set_targets(std::move(targets));
  }
  rebuild_fabric_import_filter();
  save_state();
  log::info("Fabric config received from central", {{"standalone", config.is_standalone},
                                                    {"accept_communities", config.accept_communities.size()},
                                                    {"next_hop_maps", config.next_hop_map.size()}});
}

}  // namespace cvbgp::edge
