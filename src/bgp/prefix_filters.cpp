// Customer prefix filters: per key a prefix set of the authorised prefixes,
// an import policy accepting what lies in it, and the session's import
// assignment naming that one policy with reject as the default.
//
// `import_keys_` says which key judges each session. A key's policy, set and
// prefix list stay while a session is keyed by it (assigned, or a neighbour
// of that id) and go with the last one, so nothing an earlier session was
// allowed outlives it.
#include <fmt/format.h>

#include <algorithm>

#include "base/log.hpp"
#include "bgp/server.hpp"

namespace cvbgp::bgp {

namespace {

std::string prefix_set_name(std::string_view key) { return fmt::format("customer-{}-prefixes", key); }
std::string import_policy_name(std::string_view key) { return fmt::format("customer-{}-import", key); }

constexpr std::string_view kFilterResetText = "prefix filter update";

// The key's policy as the session's one import policy, reject by default.
speaker::PolicyAssignment import_assignment(std::string_view address, std::string_view key) {
  return {
      .scope = {.neighbor = std::string(address)},
      .direction = speaker::PolicyDirection::import_,
      .policies = {import_policy_name(key)},
      .default_action = speaker::DefaultAction::reject,
  };
}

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
  // A session assigned the key names the policy again, should a removal have
  // taken it off.
  std::vector<std::string> sessions;
  {
    std::unique_lock lock(mu_);
    for (const auto& [address, assigned] : import_keys_) {
      if (assigned != key) continue;
      auto wanted = import_assignment(address, key);
      auto now = bgp_->list_policy_assignment(ctx, wanted.scope, wanted.direction);
      if (now && now->policies != wanted.policies)
        (void)bgp_->add_policy_assignment(ctx, wanted, speaker::AssignmentMode::replace);
    }
    sessions = filter_sessions_locked(key);
  }
  for (const auto& address : sessions)
    (void)bgp_->soft_reset(ctx, address, speaker::SoftResetDirection::in, kFilterResetText);
  return {};
}

base::Result<void> Server::assign_import_policy(const base::Context& ctx, std::string_view address,
                                                std::string_view key) {
  bool changed = false;
  {
    std::unique_lock lock(mu_);
    // One policy per session: an earlier key's policy no longer applies.
    if (auto r = bgp_->add_policy_assignment(ctx, import_assignment(address, key), speaker::AssignmentMode::replace); !r)
      return base::wrap(r, fmt::format("assigning import policy to {}", address));
    auto [it, fresh] = import_keys_.try_emplace(std::string(address), key);
    changed = fresh || it->second != key;
    it->second = key;
  }
  // The routes held were judged by another key's policy, or by none.
  if (changed) (void)bgp_->soft_reset(ctx, address, speaker::SoftResetDirection::in, kFilterResetText);
  return {};
}

base::Result<void> Server::remove_import_policy(const base::Context& ctx, std::string_view address) {
  {
    std::unique_lock lock(mu_);
    if (!import_keys_.contains(address)) return {};
    if (auto r = drop_import_policy_locked(ctx, address); !r) return r;
  }
  (void)bgp_->soft_reset(ctx, address, speaker::SoftResetDirection::in, kFilterResetText);
  return {};
}

std::string Server::import_policy_key(std::string_view address) const {
  std::shared_lock lock(mu_);
  auto it = import_keys_.find(address);
  return it == import_keys_.end() ? std::string() : it->second;
}

// A session assigned the key keeps its assignment, now naming nothing: its
// default reject takes nothing until add_prefix_filter puts the policy back.
base::Result<void> Server::remove_prefix_filter(const base::Context& ctx, std::string_view key) {
  (void)bgp_->delete_policy(ctx, import_policy_name(key));
  (void)bgp_->delete_defined_set(ctx, speaker::DefinedSetType::prefix, prefix_set_name(key));
  std::vector<std::string> sessions;
  {
    std::shared_lock lock(mu_);
    for (const auto& [address, assigned] : import_keys_)
      if (assigned == key) sessions.push_back(address);
  }
  for (const auto& address : sessions)
    (void)bgp_->soft_reset(ctx, address, speaker::SoftResetDirection::in, kFilterResetText);
  return {};
}

base::Result<void> Server::provision_neighbor(const base::Context& ctx, Neighbor neighbor,
                                              std::optional<std::vector<Prefix>> prefixes) {
  const std::string address = neighbor.neighbor_ip;
  if (neighbor.peer_type != kPeerCustomer) {
    if (auto r = add_neighbor(ctx, std::move(neighbor)); !r) return r;
    return remove_import_policy(ctx, address);
  }

  const std::string key = neighbor.id;
  const std::string before = import_policy_key(address);
  const bool running = get_neighbor(ctx, address).has_value();
  if (!running) {
    // Shut down until its filter is in: an assignment needs the session.
    auto down = neighbor;
    down.is_enabled = false;
    if (auto r = add_neighbor(ctx, std::move(down)); !r) return r;
  }
  auto list = prefixes ? std::move(*prefixes) : get_prefixes(key);
  if (auto r = add_prefix_filter(ctx, key, list); !r) return r;
  set_prefixes(key, std::move(list));
  if (auto r = assign_import_policy(ctx, address, key); !r) return r;
  if (running || neighbor.is_enabled) {
    if (auto r = add_neighbor(ctx, std::move(neighbor)); !r) return r;
  }
  if (!before.empty() && before != key) {
    std::unique_lock lock(mu_);
    forget_unused_key_locked(ctx, before);
  }
  return {};
}

std::vector<std::string> Server::filter_sessions_locked(std::string_view key) const {
  std::vector<std::string> out;
  for (const auto& [address, assigned] : import_keys_)
    if (assigned == key) out.push_back(address);
  for (const auto& [address, n] : peers_)
    if (n.id == key && std::ranges::find(out, address) == out.end()) out.push_back(address);
  return out;
}

base::Result<void> Server::drop_import_policy_locked(const base::Context& ctx, std::string_view address) {
  auto it = import_keys_.find(address);
  if (it == import_keys_.end()) return {};
  if (auto r = bgp_->delete_policy_assignment(ctx, {.neighbor = std::string(address)},
                                              speaker::PolicyDirection::import_, {}, /*all=*/true);
      !r)
    return base::wrap(r, fmt::format("removing import policy of {}", address));
  const std::string key = std::move(it->second);
  import_keys_.erase(it);
  forget_unused_key_locked(ctx, key);
  return {};
}

void Server::forget_unused_key_locked(const base::Context& ctx, std::string_view key) {
  if (key.empty()) return;
  if (std::ranges::any_of(import_keys_, [&](const auto& entry) { return entry.second == key; })) return;
  if (std::ranges::any_of(peers_, [&](const auto& entry) { return entry.second.id == key; })) return;
  bool held = bgp_->delete_policy(ctx, import_policy_name(key)).has_value();
  held = bgp_->delete_defined_set(ctx, speaker::DefinedSetType::prefix, prefix_set_name(key)).has_value() || held;
  if (auto it = prefixes_.find(key); it != prefixes_.end()) prefixes_.erase(it);
  if (held) log::info("Prefix filter removed", {{"peer_id", key}});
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
