// Customer prefix filters: per key a prefix set of the authorised prefixes,
// an import policy accepting what lies in it, and the session's import
// assignment with reject as the default.
#include <fmt/format.h>

#include "base/log.hpp"
#include "bgp/server.hpp"

namespace cvbgp::bgp {

namespace {

std::string prefix_set_name(std::string_view key) { return fmt::format("customer-{}-prefixes", key); }
std::string import_policy_name(std::string_view key) { return fmt::format("customer-{}-import", key); }

}  // namespace

void Server::set_prefixes(std::string_view key, std::vector<Prefix> prefixes) {
  std::unique_lock lock(mu_);
  auto it = prefixes_.find(key);
  if (it == prefixes_.end())
    prefixes_.emplace(std::string(key), std::move(prefixes));
  else
    it->second = std::move(prefixes);
}

std::vector<Prefix> Server::get_prefixes(std::string_view key) const {
  std::shared_lock lock(mu_);
  auto it = prefixes_.find(key);
  return it == prefixes_.end() ? std::vector<Prefix>{} : it->second;
}

// A list with nothing authorised in it empties the set rather than leaving
// the previous entries in force: the session's default reject then drops
// every route, which is what an empty authorisation means.
base::Result<void> Server::add_prefix_filter(const base::Context& ctx, std::string_view key,
                                             const std::vector<Prefix>& prefixes) {
  speaker::DefinedSet set{.type = speaker::DefinedSetType::prefix, .name = prefix_set_name(key)};
  for (const auto& p : prefixes) {
    if (!p.is_authorized || p.prefix.find('/') == std::string::npos) continue;
    set.prefixes.push_back({.prefix = p.prefix, .max_length = p.max_length.value_or(0)});
  }
  if (auto r = bgp_->add_defined_set(ctx, set); !r) return base::wrap(r, fmt::format("adding prefix set {}", set.name));

  std::string policy_name = import_policy_name(key);
  speaker::Statement accept{
      .name = policy_name + "-accept",
      .conditions = {.prefix_set = speaker::SetMatch{set.name, speaker::MatchType::any}},
      .actions = {.route_action = speaker::RouteAction::accept},
  };
  speaker::Policy policy{.name = policy_name, .statements = {std::move(accept)}};
  if (auto r = bgp_->add_policy(ctx, policy, /*reuse_existing_statements=*/true); !r)
    return base::wrap(r, fmt::format("adding policy {}", policy_name));

  log::info("Prefix filter applied", {{"peer_id", key}, {"prefixes", set.prefixes.size()}});

  // Routes already held were judged by the old entries: the sessions of the
  // key judge them again, so a withdrawn authorisation takes effect at once.
  std::vector<std::string> sessions;
  {
    std::shared_lock lock(mu_);
    for (const auto& [address, n] : peers_)
      if (n.id == key) sessions.push_back(address);
  }
  for (const auto& address : sessions)
    (void)bgp_->soft_reset(ctx, address, speaker::SoftResetDirection::in, "prefix filter update");
  return {};
}

base::Result<void> Server::assign_import_policy(const base::Context& ctx, std::string_view address,
                                                std::string_view key) {
  speaker::PolicyAssignment assignment{
      .scope = {.neighbor = std::string(address)},
      .direction = speaker::PolicyDirection::import_,
      .policies = {import_policy_name(key)},
      .default_action = speaker::DefaultAction::reject,
  };
  if (auto r = bgp_->add_policy_assignment(ctx, assignment, speaker::AssignmentMode::append); !r)
    return base::wrap(r, fmt::format("assigning import policy to {}", address));
  return {};
}

base::Result<void> Server::remove_prefix_filter(const base::Context& ctx, std::string_view key) {
  (void)bgp_->delete_policy(ctx, import_policy_name(key));
  (void)bgp_->delete_defined_set(ctx, speaker::DefinedSetType::prefix, prefix_set_name(key));
  return {};
}

base::Result<void> Server::add_community_policy(const base::Context& ctx, std::string_view name,
                                                const PeerType& peer_type,
                                                const std::vector<std::string>& communities) {
  if (communities.empty()) return {};
  speaker::DefinedSet set{.type = speaker::DefinedSetType::community,
                          .name = fmt::format("{}-{}-communities", peer_type, name),
                          .entries = communities};
  if (auto r = bgp_->add_defined_set(ctx, set); !r) return base::wrap(r, fmt::format("adding community set {}", set.name));
  return {};
}

}  // namespace cvbgp::bgp
