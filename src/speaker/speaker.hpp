// The embedded BGP-4 speaker.
//
// Thread-safe: every management call may come from any thread; the calls are
// serialised inside the speaker and never wait on a session. Sessions run on
// the speaker's own I/O threads, one strand per peer. Peer events are
// delivered on the speaker's own event thread, never inside a management
// call, queued per peer so that a slow subscriber stalls no session.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "base/log.hpp"
#include "base/time.hpp"
#include "speaker/control.hpp"

namespace cvbgp::speaker {

class RouteSink;

struct GlobalConfig {
  std::uint32_t asn = 0;
  std::string router_id;         // IPv4 address text
  std::int32_t listen_port = 179;  // negative: no listener
};

class Speaker final : public Control {
 public:

  // `diagnostics`: where the speaker's own log lines go (stderr when null).
  // `clock` runs the session timers (hold, keepalive, connect retry) and
  // must outlive the speaker.
  explicit Speaker(std::shared_ptr<base::log::Sink> diagnostics = nullptr, base::Clock& clock = base::Clock::real());
  ~Speaker() override;
  Speaker(const Speaker&) = delete;
  Speaker& operator=(const Speaker&) = delete;

  // Receives the UPDATEs of every peer. Set before start(); may be null.
  void set_route_sink(std::shared_ptr<RouteSink> sink);

  // Errors: a router id that is not an IPv4 address, an AS of 0, a port that
  // cannot be bound, already started.
  base::Result<void> start(const base::Context& ctx, const GlobalConfig& config);
  // The bound BGP port (a port of 0 in start() picks a free one); 0 without a listener.
  std::uint16_t listening_port() const;
  // Cease/Administrative Shutdown to every peer, then the listener closes.
  base::Result<void> stop(const base::Context& ctx);
  // Returns once the RIB has run what was asked of it before the call (a
  // soft reset's re-evaluation included); at once when not started.
  void wait_idle();

  base::Result<void> subscribe_peer_events(const base::Context& ctx, PeerEventCallback callback) override;
  base::Result<void> add_peer(const base::Context& ctx, PeerSettings settings) override;
  base::Result<UpdateOutcome> update_peer(const base::Context& ctx, PeerSettings settings) override;
  base::Result<void> delete_peer(const base::Context& ctx, std::string_view address) override;
  base::Result<void> hard_reset(const base::Context& ctx, std::string_view address,
                                std::string_view communication) override;
  base::Result<void> soft_reset(const base::Context& ctx, std::string_view address, SoftResetDirection direction,
                                std::string_view communication) override;
  base::Result<std::vector<PeerInfo>> list_peers(const base::Context& ctx,
                                                 std::optional<std::string> address = std::nullopt) override;

  base::Result<void> add_path(const base::Context& ctx, const OriginatedPath& path) override;
  base::Result<void> delete_path(const base::Context& ctx, const OriginatedPath& path) override;
  base::Result<void> list_path(const base::Context& ctx, const ListPathRequest& request,
                               const DestinationCallback& callback) override;
  base::Result<void> list_path_while(const base::Context& ctx, const ListPathRequest& request,
                                     const DestinationVisitor& visit) override;

  base::Result<void> add_defined_set(const base::Context& ctx, const DefinedSet& set) override;
  base::Result<void> delete_defined_set(const base::Context& ctx, DefinedSetType type, std::string_view name) override;
  base::Result<std::vector<DefinedSet>> list_defined_sets(const base::Context& ctx,
                                                          std::optional<DefinedSetType> type) override;
  base::Result<void> add_policy(const base::Context& ctx, const Policy& policy, bool reuse_existing_statements) override;
  base::Result<void> delete_policy(const base::Context& ctx, std::string_view name) override;
  base::Result<std::vector<Policy>> list_policies(const base::Context& ctx) override;
  base::Result<void> add_policy_assignment(const base::Context& ctx, const PolicyAssignment& assignment,
                                           AssignmentMode mode = AssignmentMode::append) override;
  base::Result<void> delete_policy_assignment(const base::Context& ctx, const PolicyScope& scope,
                                              PolicyDirection direction, const std::vector<std::string>& names,
                                              bool all) override;
  base::Result<PolicyAssignment> list_policy_assignment(const base::Context& ctx, const PolicyScope& scope,
                                                        PolicyDirection direction) override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace cvbgp::speaker
