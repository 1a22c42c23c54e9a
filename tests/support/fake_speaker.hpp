// An in-memory speaker::Control for tests of everything above the speaker.
//
// Peers, their states and counters are set by the test; paths, defined sets,
// policies and assignments are kept as given; each call can be made to fail.
// Peer events go to the subscribers on the thread of the test that causes
// them (set_state, emit), never inside a call of the Control interface.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "speaker/control.hpp"

namespace cvbgp::test {

class FakeSpeaker final : public speaker::Control {
 public:
  // speaker::Control.
  base::Result<void> subscribe_peer_events(const base::Context& ctx, PeerEventCallback callback) override;
  base::Result<void> add_peer(const base::Context& ctx, speaker::PeerSettings settings) override;
  base::Result<speaker::UpdateOutcome> update_peer(const base::Context& ctx, speaker::PeerSettings settings) override;
  base::Result<void> delete_peer(const base::Context& ctx, std::string_view address) override;
  base::Result<void> hard_reset(const base::Context& ctx, std::string_view address,
                                std::string_view communication) override;
  base::Result<void> soft_reset(const base::Context& ctx, std::string_view address,
                                speaker::SoftResetDirection direction, std::string_view communication) override;
  base::Result<std::vector<speaker::PeerInfo>> list_peers(const base::Context& ctx,
                                                          std::optional<std::string> address = std::nullopt) override;
  base::Result<void> add_path(const base::Context& ctx, const speaker::OriginatedPath& path) override;
  base::Result<void> delete_path(const base::Context& ctx, const speaker::OriginatedPath& path) override;
  base::Result<void> list_path(const base::Context& ctx, const speaker::ListPathRequest& request,
                               const DestinationCallback& callback) override;
  base::Result<void> add_defined_set(const base::Context& ctx, const speaker::DefinedSet& set) override;
  base::Result<void> delete_defined_set(const base::Context& ctx, speaker::DefinedSetType type,
                                        std::string_view name) override;
  base::Result<std::vector<speaker::DefinedSet>> list_defined_sets(
      const base::Context& ctx, std::optional<speaker::DefinedSetType> type) override;
  base::Result<void> add_policy(const base::Context& ctx, const speaker::Policy& policy,
                                bool reuse_existing_statements) override;
  base::Result<void> delete_policy(const base::Context& ctx, std::string_view name) override;
  base::Result<std::vector<speaker::Policy>> list_policies(const base::Context& ctx) override;
  base::Result<void> add_policy_assignment(const base::Context& ctx, const speaker::PolicyAssignment& assignment,
                                           speaker::AssignmentMode mode = speaker::AssignmentMode::append) override;
  base::Result<void> delete_policy_assignment(const base::Context& ctx, const speaker::PolicyScope& scope,
                                              speaker::PolicyDirection direction,
                                              const std::vector<std::string>& names, bool all) override;
  base::Result<speaker::PolicyAssignment> list_policy_assignment(const base::Context& ctx,
                                                                 const speaker::PolicyScope& scope,
                                                                 speaker::PolicyDirection direction) override;

  // Failures: the next `times` calls of `method` ("add_peer", "list_path",
  // ...) fail with `message`; a negative count fails every call until
  // clear_failures(). `method` may also be a whole call as calls() writes it
  // ("list_path 192.0.2.1 ipv6-unicast"), which then fails only that call.
  void fail(std::string method, std::string message, int times = 1);
  void clear_failures();

  // Peers. set_state records the state (established: last_established =
  // now, else the zero time) and tells the subscribers.
  void set_state(std::string_view address, speaker::PeerState state);
  void emit(const speaker::PeerEvent& event);
  void set_counters(std::string_view address, speaker::Family family, speaker::FamilyCounters counters);
  void set_last_established(std::string_view address, base::Time when);
  // The peer as configured, password included; nullopt when unknown.
  std::optional<speaker::PeerSettings> peer(std::string_view address) const;
  std::vector<std::string> peer_addresses() const;

  // One neighbour's Adj-RIB-In of one family, as list_path hands it over.
  void set_adj_in(std::string_view address, speaker::Family family, std::vector<speaker::Destination> destinations);
  // The global table of one family as list_path hands it over, in place of
  // the paths given with add_path (for paths learned from neighbours).
  void set_global(speaker::Family family, std::vector<speaker::Destination> destinations);

  // What was given.
  std::vector<speaker::OriginatedPath> paths() const;
  std::optional<speaker::DefinedSet> defined_set(speaker::DefinedSetType type, std::string_view name) const;
  std::optional<speaker::Policy> policy(std::string_view name) const;
  speaker::PolicyAssignment assignment(const speaker::PolicyScope& scope, speaker::PolicyDirection direction) const;
  // Every call in order, as "method argument": "add_peer 192.0.2.1",
  // "soft_reset 192.0.2.1 in", "add_policy customer-a-import",
  // "list_path 192.0.2.1 ipv4-unicast", "list_path global ipv4-flowspec".
  std::vector<std::string> calls() const;
  void clear_calls();

 private:
  struct Peer {
    speaker::PeerInfo info;
    speaker::PeerSettings settings;  // with the password
    std::map<speaker::Family, std::vector<speaker::Destination>> adj_in;
  };
  struct Failure {
    std::string message;
    int remaining = 0;
  };
  using AssignmentKey = std::pair<std::string, speaker::PolicyDirection>;

  // Records the call and answers an injected failure, if any. Needs mu_.
  std::optional<base::Error> enter(std::string_view method, std::string_view argument);
  Peer* find(std::string_view address);

  mutable std::mutex mu_;
  std::map<std::string, Peer, std::less<>> peers_;
  std::vector<speaker::OriginatedPath> paths_;
  std::map<speaker::Family, std::vector<speaker::Destination>> global_;
  std::vector<speaker::DefinedSet> sets_;
  std::vector<speaker::Policy> policies_;
  std::map<AssignmentKey, speaker::PolicyAssignment> assignments_;
  std::map<std::string, Failure, std::less<>> failures_;
  std::vector<std::string> calls_;
  std::vector<PeerEventCallback> subscribers_;
};

}  // namespace cvbgp::test
