// Fabric tagging: every route received from an edge gets that edge's origin
// tag, by one global import policy "fabric-tag-global" that always stands
// first on the global import assignment, so that no rule policy can decide
// on a route before it is tagged. Then each edge with an API is sent its
// FabricConfig.
#include <algorithm>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/worker_pool.hpp"
#include "bgp/fabric_push.hpp"
#include "bgp/fabric_push_plan.hpp"
#include "bgp/fabric_tag.hpp"
#include "bgp/policy_compiler_conditions.hpp"
#include "bgp/server.hpp"

namespace cvbgp::bgp {

namespace {

constexpr const char* kTaggingPolicy = "fabric-tag-global";
constexpr std::size_t kPushThreads = 2;

std::string source_set_name(std::string_view short_name) { return fmt::format("edge-src-{}", short_name); }

}  // namespace

void Server::rebuild_fabric_policies(const base::Context& ctx, const std::map<std::string, Fabric>& fabrics) {
  std::lock_guard run(policy_mu_);
  std::vector<Edge> edges;
  {
    std::shared_lock lock(mu_);
    for (const auto& [id, e] : edges_) edges.push_back(e);
  }
  if (edges.empty()) return;
  log::info("Rebuilding fabric tagging policies", {{"edges", edges.size()}, {"fabrics", fabrics.size()}});

  const speaker::PolicyScope global{};
  (void)bgp_->delete_policy_assignment(ctx, global, speaker::PolicyDirection::import_, {kTaggingPolicy}, false);
  (void)bgp_->delete_policy(ctx, kTaggingPolicy);
  for (const auto& e : edges)
    (void)bgp_->delete_defined_set(ctx, speaker::DefinedSetType::neighbor, source_set_name(e.short_name));

  // The tag follows the short name, so edges sharing one share a statement
  // (two statements of one name would sink the whole policy).
  std::vector<std::pair<std::string, std::vector<std::string>>> by_name;
  for (const auto& e : edges) {
    const std::string& address = e.bgp_peer_address();
    if (address.empty()) continue;
    auto it = std::find_if(by_name.begin(), by_name.end(), [&](const auto& g) { return g.first == e.short_name; });
    if (it == by_name.end()) it = by_name.insert(by_name.end(), {e.short_name, {}});
    it->second.push_back(host_prefix(address));
  }

  speaker::Policy policy{.name = kTaggingPolicy};
  for (const auto& [short_name, sources] : by_name) {
    std::string tag = origin_tag(cfg_.asn, short_name);
    speaker::DefinedSet set{
        .type = speaker::DefinedSetType::neighbor, .name = source_set_name(short_name), .entries = sources};
    if (auto r = bgp_->add_defined_set(ctx, set); !r) {
      log::error("Failed to create neighbor set", {{"error", r.error()}, {"edge", short_name}});
      continue;
    }
    policy.statements.push_back({
        .name = fmt::format("tag-{}", short_name),
        .conditions = {.neighbor_set = speaker::SetMatch{set.name, speaker::MatchType::any}},
        .actions = {.route_action = speaker::RouteAction::accept, .large_communities = {.add = {tag}}},
    });
    log::info("Edge origin tag configured", {{"edge", short_name}, {"community", tag}});
  }
  if (policy.statements.empty()) return;

  const std::size_t statements = policy.statements.size();
  log::info("Creating global import tagging policy", {{"statements", statements}});
  if (auto r = bgp_->add_policy(ctx, policy, /*reuse_existing_statements=*/false); !r) {
    log::error("Failed to create global tagging policy", {{"error", r.error()}});
    return;
  }
  speaker::PolicyAssignment assignment{.scope = global,
                                       .direction = speaker::PolicyDirection::import_,
                                       .policies = {kTaggingPolicy},
                                       .default_action = speaker::DefaultAction::accept};
  if (auto r = bgp_->add_policy_assignment(ctx, assignment, speaker::AssignmentMode::first); !r) {
    log::error("Failed to assign global import tagging policy", {{"error", r.error()}});
    return;
  }
  log::info("Global import tagging policy applied", {{"statements", statements}});

  for (const auto& e : edges) {
    const std::string& address = e.bgp_peer_address();
    if (address.empty()) continue;
    auto r = bgp_->soft_reset(ctx, address, speaker::SoftResetDirection::in, "fabric policy update");
    if (!r)
      log::warn("Soft reset failed", {{"error", r.error()}, {"edge", e.short_name}});
    else
      log::info("Soft reset triggered for policy re-evaluation", {{"edge", e.short_name}});
  }

  push_fabric_config_to_edges(edges);
}

void Server::push_fabric_config_to_edges(const std::vector<Edge>& edges) {
  auto prefs = wave_local_prefs();
  auto pushes = plan_fabric_pushes(edges, cfg_.asn, prefs.wave, prefs.fallback);
  // An empty round still goes to a pusher that exists: it drops the retries
  // of edges that lost their API address.
  if (pushes.empty() && !pusher_) return;
  if (!pusher_) {
    if (!push_pool_) push_pool_ = std::make_shared<base::WorkerPool>(kPushThreads);
    if (!push_client_) push_client_ = std::make_shared<http::CurlClient>();
    pusher_ = std::make_shared<FabricPusher>(push_pool_, push_client_,
                                             push_clock_ ? *push_clock_ : base::Clock::real());
  }
  pusher_->push(std::move(pushes));
}

void Server::set_fabric_push_transport(std::shared_ptr<base::WorkerPool> pool, std::shared_ptr<http::HttpClient> client,
                                       base::Clock* clock) {
  std::lock_guard run(policy_mu_);
  retire_fabric_pusher();
  push_pool_ = std::move(pool);
  push_client_ = std::move(client);
  push_clock_ = clock;
}

// The pool is joined here, never by whoever drops its last reference: a pool
// thread arming a retry holds one for a moment, and a pool destroyed on one of
// its own threads would join itself.
void Server::retire_fabric_pusher() {
  pusher_.reset();
  if (!push_pool_) return;
  push_pool_->stop();
  push_pool_->join();
  push_pool_.reset();
}

void Server::clear_fabric_policies(const base::Context& ctx) {
  std::lock_guard run(policy_mu_);
  (void)bgp_->delete_policy_assignment(ctx, {}, speaker::PolicyDirection::import_, {kTaggingPolicy}, false);
  (void)bgp_->delete_policy(ctx, kTaggingPolicy);
}

}  // namespace cvbgp::bgp
