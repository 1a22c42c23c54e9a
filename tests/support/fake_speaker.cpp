/*
 * An in-memory BGP speaker for tests: it keeps peers, paths, defined sets, policies and
 * assignments in containers and opens no sessions. Each speaker operation locks mu_ and goes
 * through enter, which logs the call and may return a planned failure before any state is read or
 * changed. The test's own setters and getters take the same lock but bypass enter, so they neither
 * show up in the log nor fail. Callbacks run after the lock is released, on the thread that made
 * the call.
 */
#include "support/fake_speaker.hpp"

#include <algorithm>
#include <chrono>
#include <memory>

#include "base/ip.hpp"

namespace cvbgp::test {

namespace {

using speaker::PolicyDirection;

// The word becomes part of the logged call and so of the key a planned failure is matched by. The
// "?" is reached just for a value outside the enumerators.
std::string direction_word(speaker::SoftResetDirection d) {
  switch (d) {
    case speaker::SoftResetDirection::in: return "in";
    case speaker::SoftResetDirection::out: return "out";
    case speaker::SoftResetDirection::both: return "both";
  }
  return "?";
}

// The plain next hop wins when both are set; a path with neither yields an empty text, which
// same_path_key compares like any other.
std::string next_hop_text(const speaker::Attributes& a) {
  if (a.next_hop) return a.next_hop->to_string();
  if (a.mp_next_hop) return a.mp_next_hop->to_string();
  return "";
}

bool same_path_key(const speaker::OriginatedPath& a, const speaker::OriginatedPath& b) {
  return a.family == b.family && speaker::nlri_text(a.nlri) == speaker::nlri_text(b.nlri) &&
         next_hop_text(a.attributes) == next_hop_text(b.attributes);
}

// Without a lookup every prefix matches, so callers can apply this unconditionally.
bool lookup_matches(const std::optional<speaker::PathLookup>& lookup, const std::string& prefix) {
  if (!lookup) return true;
  auto want = base::Prefix::parse(lookup->prefix);
  auto have = base::Prefix::parse(prefix);
  // NLRI texts that do not parse as a prefix can still be looked up, but then by equal text alone,
  // whatever the lookup type.
  if (!want || !have) return lookup->prefix == prefix;
  switch (lookup->type) {
    case speaker::LookupType::exact: return *want == *have;
    case speaker::LookupType::more_specific: return want->contains(*have);
    case speaker::LookupType::covering: return have->contains(*want);
  }
  return false;
}

}  // namespace

// Logs the call and returns the failure planned for it, if there is one. The caller must already
// hold mu_, since this does not lock. A call that is made to fail is logged too.
std::optional<base::Error> FakeSpeaker::enter(std::string_view method, std::string_view argument) {
  std::string call = argument.empty() ? std::string(method) : fmt::format("{} {}", method, argument);
  calls_.push_back(call);
  auto it = failures_.find(call);
  if (it == failures_.end()) it = failures_.find(method);
  if (it == failures_.end()) return std::nullopt;
  base::Error error(it->second.message);
  // A count of 2 fails two calls and is then erased. A count of zero or less is not counted down,
  // so that failure stays until it is replaced or cleared. The error is built beforehand because
  // erasing invalidates the iterator.
  if (it->second.remaining > 0 && --it->second.remaining == 0) failures_.erase(it);
  return error;
}

// Needs mu_ held by the caller, and the pointer must not be used after the lock is released, as
// another thread may then delete the peer.
FakeSpeaker::Peer* FakeSpeaker::find(std::string_view address) {
  auto it = peers_.find(address);
  return it == peers_.end() ? nullptr : &it->second;
}

// The key in method is either a bare method name or the whole logged text of a call, argument
// included. Planning the same key again replaces both message and count.
void FakeSpeaker::fail(std::string method, std::string message, int times) {
  std::lock_guard lock(mu_);
  failures_[std::move(method)] = Failure{std::move(message), times};
}

void FakeSpeaker::clear_failures() {
  std::lock_guard lock(mu_);
  failures_.clear();
}

// No method here removes a subscriber, so whatever the callback captures has to outlive the last
// event emitted.
base::Result<void> FakeSpeaker::subscribe_peer_events(const base::Context&, PeerEventCallback callback) {
  std::lock_guard lock(mu_);
  if (auto e = enter("subscribe_peer_events", "")) return base::fail(*e);
  subscribers_.push_back(std::move(callback));
  return {};
}

// Stores the settings twice: a copy in info with the password blanked, which list_peers returns,
// and the full one, which the test reads through peer(). The address must parse and be new.
base::Result<void> FakeSpeaker::add_peer(const base::Context&, speaker::PeerSettings settings) {
  std::lock_guard lock(mu_);
  if (auto e = enter("add_peer", settings.address)) return base::fail(*e);
  if (!base::IpAddress::parse(settings.address)) return base::fail("invalid peer address {:?}", settings.address);
  if (find(settings.address)) return base::fail("peer {} already exists", settings.address);
  Peer peer;
  peer.info.settings = settings;
  peer.info.settings.password.clear();
  peer.info.has_password = !settings.password.empty();
  peer.settings = settings;
  std::string key = settings.address;
  peers_.emplace(std::move(key), std::move(peer));
  return {};
}

base::Result<speaker::UpdateOutcome> FakeSpeaker::update_peer(const base::Context&, speaker::PeerSettings settings) {
  std::lock_guard lock(mu_);
  if (auto e = enter("update_peer", settings.address)) return base::fail(*e);
  Peer* peer = find(settings.address);
  if (!peer) return base::fail("peer {} not found", settings.address);
  // Compared before the stored settings are overwritten below, or the two would be equal. A
  // changed family list reports a restart, a changed password alone does not. State, counters and
  // received routes stay as they are, and no event is sent.
  speaker::UpdateOutcome outcome{.session_restarted = peer->settings.families != settings.families};
  peer->info.settings = settings;
  peer->info.settings.password.clear();
  peer->info.has_password = !settings.password.empty();
  peer->settings = std::move(settings);
  return outcome;
}

// Received routes and counters go with the peer's entry; assignments_ is keyed separately and is
// left alone. Subscribers hear nothing of the removal.
base::Result<void> FakeSpeaker::delete_peer(const base::Context&, std::string_view address) {
  std::lock_guard lock(mu_);
  if (auto e = enter("delete_peer", address)) return base::fail(*e);
  auto it = peers_.find(address);
  if (it == peers_.end()) return base::fail("peer {} not found", address);
  peers_.erase(it);
  return {};
}

// Checks that the peer exists and changes nothing: a test that wants the session to drop calls
// set_state itself. The last argument is neither stored nor logged.
base::Result<void> FakeSpeaker::hard_reset(const base::Context&, std::string_view address, std::string_view) {
  std::lock_guard lock(mu_);
  if (auto e = enter("hard_reset", address)) return base::fail(*e);
  if (!find(address)) return base::fail("peer {} not found", address);
  return {};
}

base::Result<void> FakeSpeaker::soft_reset(const base::Context&, std::string_view address,
                                           speaker::SoftResetDirection direction, std::string_view) {
  std::lock_guard lock(mu_);
  if (auto e = enter("soft_reset", fmt::format("{} {}", address, direction_word(direction)))) return base::fail(*e);
  if (!find(address)) return base::fail("peer {} not found", address);
  return {};
}

// With an address the result is that one peer or an error, not an empty list; without one it is
// all peers, and the call is logged as plain "list_peers".
base::Result<std::vector<speaker::PeerInfo>> FakeSpeaker::list_peers(const base::Context&,
                                                                     std::optional<std::string> address) {
  std::lock_guard lock(mu_);
  if (auto e = enter("list_peers", address.value_or(""))) return base::fail(*e);
  std::vector<speaker::PeerInfo> out;
  if (address) {
    Peer* peer = find(*address);
    if (!peer) return base::fail("peer {} not found", *address);
    out.push_back(peer->info);
    return out;
  }
  for (const auto& [key, peer] : peers_) out.push_back(peer.info);
  return out;
}

base::Result<void> FakeSpeaker::add_path(const base::Context&, const speaker::OriginatedPath& path) {
  std::lock_guard lock(mu_);
  if (auto e = enter("add_path", speaker::nlri_text(path.nlri))) return base::fail(*e);
  auto it = std::ranges::find_if(paths_, [&](const auto& p) { return same_path_key(p, path); });
  // Replacing in place keeps the path's position, and with it the best mark that list_path gives
  // to the first path of a prefix.
  if (it != paths_.end())
    *it = path;
  else
    paths_.push_back(path);
  return {};
}

// The path given must carry the next hop it was added with, since that is part of the key; its
// other attributes may differ.
base::Result<void> FakeSpeaker::delete_path(const base::Context&, const speaker::OriginatedPath& path) {
  std::lock_guard lock(mu_);
  if (auto e = enter("delete_path", speaker::nlri_text(path.nlri))) return base::fail(*e);
  auto it = std::ranges::find_if(paths_, [&](const auto& p) { return same_path_key(p, path); });
  if (it == paths_.end()) return base::fail("path not found");
  paths_.erase(it);
  return {};
}

// Answers from one of three sources: a peer's received routes, the table given to set_global for
// the family, or, when there is none, destinations built from the originated paths. A table type
// other than adj_in is treated as global.
base::Result<void> FakeSpeaker::list_path(const base::Context&, const speaker::ListPathRequest& request,
                                          const DestinationCallback& callback) {
  std::vector<speaker::Destination> out;
  {
    std::lock_guard lock(mu_);
    std::string argument = request.table == speaker::TableType::adj_in
                               ? fmt::format("{} {}", request.neighbor, speaker::family_name(request.family))
                               : fmt::format("global {}", speaker::family_name(request.family));
    if (auto e = enter("list_path", argument)) return base::fail(*e);
    if (request.table == speaker::TableType::adj_in) {
      Peer* peer = find(request.neighbor);
      if (!peer) return base::fail("peer {} not found", request.neighbor);
      if (auto it = peer->adj_in.find(request.family); it != peer->adj_in.end()) {
        // Taken by value because filtered paths are erased from it, which must not touch the
        // stored table.
        for (auto destination : it->second) {
          if (!lookup_matches(request.lookup, destination.prefix)) continue;
          if (!request.include_filtered) std::erase_if(destination.paths, [](const auto& p) { return p.filtered; });
          // A destination whose paths were all filtered is left out: with two paths, one of them
          // filtered, it is reported with one path; with both filtered, not at all.
          if (!destination.paths.empty()) out.push_back(std::move(destination));
        }
      }
    } else if (auto it = global_.find(request.family); it != global_.end()) {
      // include_filtered has no effect on this table; its paths are passed on as the test set
      // them.
      for (const auto& destination : it->second)
        if (lookup_matches(request.lookup, destination.prefix)) out.push_back(destination);
    } else {
      for (const auto& local : paths_) {
        if (local.family != request.family) continue;
        std::string prefix = speaker::nlri_text(local.nlri);
        if (!lookup_matches(request.lookup, prefix)) continue;
        // Groups paths by prefix text, so one prefix originated with two next hops becomes a
        // single destination with two paths.
        auto it = std::ranges::find_if(out, [&](const auto& d) { return d.prefix == prefix; });
        if (it == out.end()) {
          out.push_back(speaker::Destination{.nlri = local.nlri, .prefix = prefix, .paths = {}});
          // push_back may have moved the elements, so the iterator is taken afresh from the end.
          it = std::prev(out.end());
        }
        // The first path added for a prefix becomes best, with no comparison of attributes. The
        // learned time is that of this listing, not of add_path, so it differs from one listing to
        // the next.
        it->paths.push_back(speaker::Path{.attributes = std::make_shared<const speaker::Attributes>(local.attributes),
                                          .best = it->paths.empty(),
                                          .learned = std::chrono::system_clock::now()});
      }
    }
  }
  // Runs on the collected copies after mu_ is released, so a callback may call the fake again
  // without waiting for a lock its own thread holds.
  for (const auto& destination : out) callback(destination);
  return {};
}

base::Result<void> FakeSpeaker::add_defined_set(const base::Context&, const speaker::DefinedSet& set) {
  std::lock_guard lock(mu_);
  if (auto e = enter("add_defined_set", set.name)) return base::fail(*e);
  // Type and name together identify a set, so two types may share a name. An existing set is
  // replaced as a whole; its old members are not merged in.
  auto it = std::ranges::find_if(sets_, [&](const auto& s) { return s.type == set.type && s.name == set.name; });
  if (it != sets_.end())
    *it = set;
  else
    sets_.push_back(set);
  return {};
}

base::Result<void> FakeSpeaker::delete_defined_set(const base::Context&, speaker::DefinedSetType type,
                                                   std::string_view name) {
  std::lock_guard lock(mu_);
  // The log holds the name without the type, so a failure planned for a name hits sets of either
  // type.
  if (auto e = enter("delete_defined_set", name)) return base::fail(*e);
  auto n = std::erase_if(sets_, [&](const auto& s) { return s.type == type && s.name == name; });
  if (n == 0) return base::fail("defined set {} not found", name);
  return {};
}

base::Result<std::vector<speaker::DefinedSet>> FakeSpeaker::list_defined_sets(
    const base::Context&, std::optional<speaker::DefinedSetType> type) {
  std::lock_guard lock(mu_);
  if (auto e = enter("list_defined_sets", "")) return base::fail(*e);
  std::vector<speaker::DefinedSet> out;
  for (const auto& s : sets_)
    if (!type || s.type == *type) out.push_back(s);
  return out;
}

// The unnamed flag is ignored. A policy of the same name is replaced where it stands, and
// assignments, which refer to policies by name, need no change.
base::Result<void> FakeSpeaker::add_policy(const base::Context&, const speaker::Policy& policy, bool) {
  std::lock_guard lock(mu_);
  if (auto e = enter("add_policy", policy.name)) return base::fail(*e);
  auto it = std::ranges::find_if(policies_, [&](const auto& p) { return p.name == policy.name; });
  if (it != policies_.end())
    *it = policy;
  else
    policies_.push_back(policy);
  return {};
}

base::Result<void> FakeSpeaker::delete_policy(const base::Context&, std::string_view name) {
  std::lock_guard lock(mu_);
  if (auto e = enter("delete_policy", name)) return base::fail(*e);
  if (std::erase_if(policies_, [&](const auto& p) { return p.name == name; }) == 0)
    return base::fail("policy {} not found", name);
  // Keeps assignments from naming a policy that is gone, which add_policy_assignment also refuses.
  // An assignment left without policies stays, with its default action.
  for (auto& [key, assignment] : assignments_) std::erase(assignment.policies, std::string(name));
  return {};
}

base::Result<std::vector<speaker::Policy>> FakeSpeaker::list_policies(const base::Context&) {
  std::lock_guard lock(mu_);
  if (auto e = enter("list_policies", "")) return base::fail(*e);
  return policies_;
}

base::Result<void> FakeSpeaker::add_policy_assignment(const base::Context&, const speaker::PolicyAssignment& given,
                                                      speaker::AssignmentMode mode) {
  std::lock_guard lock(mu_);
  std::string scope = given.scope.is_global() ? "global" : given.scope.neighbor;
  if (auto e = enter("add_policy_assignment", scope)) return base::fail(*e);
  // The peer and all the policy names are checked before assignments_ is touched, so a refused
  // call leaves no half-made assignment.
  if (!given.scope.is_global() && !find(given.scope.neighbor))
    return base::fail("peer {} not found", given.scope.neighbor);
  for (const auto& name : given.policies)
    if (std::ranges::none_of(policies_, [&](const auto& p) { return p.name == name; }))
      return base::fail("policy {} not found", name);
  auto& stored = assignments_[{given.scope.neighbor, given.direction}];
  stored.scope = given.scope;
  stored.direction = given.direction;
  // Overwritten in each mode, so appending a policy also sets the default action to the one given.
  stored.default_action = given.default_action;
  // With A, B stored and B, C given, replace leaves B, C; append leaves A, B, C; first leaves B,
  // C, A. In the last two a name already present is not added twice.
  switch (mode) {
    case speaker::AssignmentMode::replace: stored.policies = given.policies; break;
    case speaker::AssignmentMode::append:
      for (const auto& name : given.policies)
        if (std::ranges::find(stored.policies, name) == stored.policies.end()) stored.policies.push_back(name);
      break;
    case speaker::AssignmentMode::first: {
      std::vector<std::string> list = given.policies;
      for (const auto& name : stored.policies)
        if (std::ranges::find(given.policies, name) == given.policies.end()) list.push_back(name);
      stored.policies = std::move(list);
      break;
    }
  }
  return {};
}

base::Result<void> FakeSpeaker::delete_policy_assignment(const base::Context&, const speaker::PolicyScope& scope,
                                                         PolicyDirection direction,
                                                         const std::vector<std::string>& names, bool all) {
  std::lock_guard lock(mu_);
  if (auto e = enter("delete_policy_assignment", scope.is_global() ? "global" : scope.neighbor)) return base::fail(*e);
  auto it = assignments_.find({scope.neighbor, direction});
  // Nothing assigned counts as success, even for an unknown peer. Further down, all drops the
  // entry with its default action, whereas removing names keeps the entry and skips names it does
  // not hold.
  if (it == assignments_.end()) return {};
  if (all) {
    assignments_.erase(it);
    return {};
  }
  for (const auto& name : names) std::erase(it->second.policies, name);
  return {};
}

base::Result<speaker::PolicyAssignment> FakeSpeaker::list_policy_assignment(const base::Context&,
                                                                            const speaker::PolicyScope& scope,
                                                                            PolicyDirection direction) {
  std::lock_guard lock(mu_);
  if (auto e = enter("list_policy_assignment", scope.is_global() ? "global" : scope.neighbor)) return base::fail(*e);
  if (auto it = assignments_.find({scope.neighbor, direction}); it != assignments_.end()) return it->second;
  // No assignment is reported as an empty one for the scope and direction asked, not as an error.
  return speaker::PolicyAssignment{.scope = scope, .direction = direction};
}

// Also sends the event when the address is unknown. The inner block ends before emit, which locks
// mu_ itself.
void FakeSpeaker::set_state(std::string_view address, speaker::PeerState state) {
  {
    std::lock_guard lock(mu_);
    if (Peer* peer = find(address)) {
      peer->info.state = state;
      // A state other than established clears the time, and established sets it to now, so a test
      // that wants a particular time calls set_last_established after this.
      peer->info.last_established =
          state == speaker::PeerState::established ? std::chrono::system_clock::now() : base::zero_time();
    }
  }
  emit(speaker::PeerEvent{std::string(address), state});
}

void FakeSpeaker::emit(const speaker::PeerEvent& event) {
  std::vector<PeerEventCallback> subscribers;
  {
    std::lock_guard lock(mu_);
    // Copied so that callbacks run without the lock. One that subscribes another gets it called
    // from the next event on, not for this one.
    subscribers = subscribers_;
  }
  for (const auto& callback : subscribers) callback(event);
}

// An unknown address is ignored without an error, so the peer has to be added first; the same goes
// for set_last_established and set_adj_in.
void FakeSpeaker::set_counters(std::string_view address, speaker::Family family, speaker::FamilyCounters counters) {
  std::lock_guard lock(mu_);
  if (Peer* peer = find(address)) peer->info.counters[family] = counters;
}

void FakeSpeaker::set_last_established(std::string_view address, base::Time when) {
  std::lock_guard lock(mu_);
  if (Peer* peer = find(address)) peer->info.last_established = when;
}

// Returns the settings as they were given, password included, unlike list_peers.
std::optional<speaker::PeerSettings> FakeSpeaker::peer(std::string_view address) const {
  std::lock_guard lock(mu_);
  auto it = peers_.find(address);
  if (it == peers_.end()) return std::nullopt;
  return it->second.settings;
}

std::vector<std::string> FakeSpeaker::peer_addresses() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& [address, peer] : peers_) out.push_back(address);
  return out;
}

// Replaces all the routes received for this family; other families of the peer keep theirs.
void FakeSpeaker::set_adj_in(std::string_view address, speaker::Family family,
                             std::vector<speaker::Destination> destinations) {
  std::lock_guard lock(mu_);
  if (Peer* peer = find(address)) peer->adj_in[family] = std::move(destinations);
}

// From here on list_path ignores the originated paths for this family, even if the list given is
// empty.
void FakeSpeaker::set_global(speaker::Family family, std::vector<speaker::Destination> destinations) {
  std::lock_guard lock(mu_);
  global_[family] = std::move(destinations);
}

// Shows what was originated, including paths that a table from set_global hides in list_path.
std::vector<speaker::OriginatedPath> FakeSpeaker::paths() const {
  std::lock_guard lock(mu_);
  return paths_;
}

std::optional<speaker::DefinedSet> FakeSpeaker::defined_set(speaker::DefinedSetType type,
                                                            std::string_view name) const {
  std::lock_guard lock(mu_);
  for (const auto& s : sets_)
    if (s.type == type && s.name == name) return s;
  return std::nullopt;
}

std::optional<speaker::Policy> FakeSpeaker::policy(std::string_view name) const {
  std::lock_guard lock(mu_);
  for (const auto& p : policies_)
    if (p.name == name) return p;
  return std::nullopt;
}

// Gives the same answer as list_policy_assignment, without a log entry and out of reach of planned
// failures.
speaker::PolicyAssignment FakeSpeaker::assignment(const speaker::PolicyScope& scope,
                                                  PolicyDirection direction) const {
  std::lock_guard lock(mu_);
  if (auto it = assignments_.find({scope.neighbor, direction}); it != assignments_.end()) return it->second;
  return speaker::PolicyAssignment{.scope = scope, .direction = direction};
}

std::vector<std::string> FakeSpeaker::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

// Empties the log alone: planned failures and their remaining counts stay.
void FakeSpeaker::clear_calls() {
  std::lock_guard lock(mu_);
  calls_.clear();
}

}  // namespace cvbgp::test
