// The management surface of a speaker: what the daemon's BGP server drives.
// `Speaker` is the one implementation; tests put a fake behind it.
//
// Every call may come from any thread and never waits on a session. Peer
// events arrive on a thread of the speaker's own, never inside a call.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/time.hpp"
#include "speaker/path.hpp"
#include "speaker/peer_settings.hpp"
#include "speaker/peer_state.hpp"
#include "speaker/policy_types.hpp"

namespace cvbgp::speaker {

struct PeerEvent {
  std::string address;
  PeerState state = PeerState::unknown;
};

struct FamilyCounters {
  std::uint64_t received = 0;  // destinations in the Adj-RIB-In, filtered ones included
  std::uint64_t accepted = 0;  // of those, accepted by import policy
};

struct PeerInfo {
  PeerSettings settings;  // the password is left out
  bool has_password = false;
  PeerState state = PeerState::idle;
  // Families both sides announced, once a session came up.
  std::vector<Family> negotiated;
  std::map<Family, FamilyCounters> counters;
  // The last establishment while established; the zero time otherwise.
  base::Time last_established = base::zero_time();
  bool max_prefix_exceeded = false;
  std::string last_error;  // the last NOTIFICATION or transport failure, "" for none
  // The last NOTIFICATION sent or received, with its shutdown communication:
  // "received cease/administrative shutdown: back at 10:00".
  std::string last_notification;
};

// What an update of a peer's settings did.
struct UpdateOutcome {
  bool session_restarted = false;
  bool needs_soft_reset_in = false;
};

enum class SoftResetDirection : std::uint8_t { in, out, both };

class Control {
 public:
  using PeerEventCallback = std::function<void(const PeerEvent&)>;
  using DestinationCallback = std::function<void(const Destination&)>;
  // true: go on.
  using DestinationVisitor = std::function<bool(const Destination&)>;

  virtual ~Control() = default;

  // Peers.
  // Every state change from now on. The subscription ends with the speaker.
  virtual base::Result<void> subscribe_peer_events(const base::Context& ctx, PeerEventCallback callback) = 0;
  virtual base::Result<void> add_peer(const base::Context& ctx, PeerSettings settings) = 0;
  virtual base::Result<UpdateOutcome> update_peer(const base::Context& ctx, PeerSettings settings) = 0;
  virtual base::Result<void> delete_peer(const base::Context& ctx, std::string_view address) = 0;
  // Cease/Administrative Reset with `communication` (at most 255 bytes of
  // UTF-8, cut on a character boundary), then a new session.
  virtual base::Result<void> hard_reset(const base::Context& ctx, std::string_view address,
                                        std::string_view communication) = 0;
  // in: import policy again over the stored Adj-RIB-In; out: export policy
  // again, sending only the differences. A configured peer that is not
  // established is a success; an unknown one an error.
  virtual base::Result<void> soft_reset(const base::Context& ctx, std::string_view address,
                                        SoftResetDirection direction, std::string_view communication) = 0;
  // Every peer, or only the one at `address` (an error when unknown).
  virtual base::Result<std::vector<PeerInfo>> list_peers(const base::Context& ctx,
                                                         std::optional<std::string> address = std::nullopt) = 0;

  // Paths of the global table. A local path is keyed by (family, NLRI, next
  // hop): one path per next hop can stand beside the others.
  virtual base::Result<void> add_path(const base::Context& ctx, const OriginatedPath& path) = 0;
  // "path not found" when no local path has that key.
  virtual base::Result<void> delete_path(const base::Context& ctx, const OriginatedPath& path) = 0;
  // Calls back once per destination, in prefix order, on the caller's
  // thread before it returns; no lock of the speaker is held during a call
  // back. "cancelled" once `ctx` ends.
  virtual base::Result<void> list_path(const base::Context& ctx, const ListPathRequest& request,
                                       const DestinationCallback& callback) = 0;
  // The same, until `visit` returns false: the speaker then stops walking
  // its tables, so a caller that takes a page pays for that page only.
  // This fallback stops calling back but still runs the whole listing.
  virtual base::Result<void> list_path_while(const base::Context& ctx, const ListPathRequest& request,
                                             const DestinationVisitor& visit) {
    bool going = true;
    return list_path(ctx, request, [&](const Destination& d) {
      if (going) going = visit(d);
    });
  }

  // Defined sets, policies and their assignments (see policy_types.hpp).
  virtual base::Result<void> add_defined_set(const base::Context& ctx, const DefinedSet& set) = 0;
  virtual base::Result<void> delete_defined_set(const base::Context& ctx, DefinedSetType type,
                                                std::string_view name) = 0;
  // Every kind when `type` is empty.
  virtual base::Result<std::vector<DefinedSet>> list_defined_sets(const base::Context& ctx,
                                                                  std::optional<DefinedSetType> type) = 0;
  virtual base::Result<void> add_policy(const base::Context& ctx, const Policy& policy,
                                        bool reuse_existing_statements) = 0;
  // The policy and its statements; it leaves every assignment too.
  virtual base::Result<void> delete_policy(const base::Context& ctx, std::string_view name) = 0;
  virtual base::Result<std::vector<Policy>> list_policies(const base::Context& ctx) = 0;
  virtual base::Result<void> add_policy_assignment(const base::Context& ctx, const PolicyAssignment& assignment,
                                                   AssignmentMode mode = AssignmentMode::append) = 0;
  // Takes the named policies off; `all` takes every one and resets the
  // default action to accept.
  virtual base::Result<void> delete_policy_assignment(const base::Context& ctx, const PolicyScope& scope,
                                                      PolicyDirection direction,
                                                      const std::vector<std::string>& names, bool all) = 0;
  virtual base::Result<PolicyAssignment> list_policy_assignment(const base::Context& ctx, const PolicyScope& scope,
                                                                PolicyDirection direction) = 0;
};

}  // namespace cvbgp::speaker
