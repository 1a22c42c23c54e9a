// The speaker's routing tables: per family one table of destinations with
// the path of every source (the Adj-RIBs-In, filtered paths included, and
// the Loc-RIB's best path first), and per export class of peers one
// Adj-RIB-Out (what was sent).
//
// Received UPDATEs are applied whole on the RIB's own strand; changed best
// paths are exported to every established peer in batches, once the queue of
// received UPDATEs runs dry, packed per attribute set. Management calls
// (local paths, listings, counters) take the RIB's lock briefly and never
// call out while holding it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include "base/error.hpp"
#include "base/ip.hpp"
#include "speaker/control.hpp"
#include "speaker/diagnostics.hpp"
#include "speaker/path.hpp"
#include "speaker/peer_settings.hpp"
#include "speaker/route_policy.hpp"
#include "speaker/route_sink.hpp"

namespace cvbgp::speaker::rib {

struct RibConfig {
  std::uint32_t asn = 0;
  std::uint32_t router_id = 0;  // host order
};

struct ReceivedRoutes;

class Rib final : public RouteSink {
 public:
  // `policy` outlives the RIB; `diagnostics` may be null.
  Rib(boost::asio::io_context& io, RibConfig config, const RoutePolicy* policy, Diagnostics* diagnostics);
  ~Rib() override;
  Rib(const Rib&) = delete;
  Rib& operator=(const Rib&) = delete;

  // Configured peers. Changing a peer's AS or reflection settings restarts
  // its session, which clears its tables anyway.
  void set_peer(const base::IpAddress& address, const PeerSettings& settings);
  void remove_peer(const base::IpAddress& address);

  void on_session_up(const base::IpAddress& peer, const SessionUp& up) override;
  void on_update(const base::IpAddress& peer, const Update& update) override;
  void take_update(const base::IpAddress& peer, Update&& update) override;
  void on_session_down(const base::IpAddress& peer) override;
  void on_route_refresh(const base::IpAddress& peer, Family family) override;
  void on_send_drained(const base::IpAddress& peer) override;
  std::size_t queued_updates() const override { return queued_; }

  base::Result<void> add_path(const OriginatedPath& path);
  base::Result<void> delete_path(const OriginatedPath& path);
  // The destinations the request selects, in prefix order.
  base::Result<std::vector<Destination>> list(const ListPathRequest& request) const;
  // The same handed to `sink` one at a time, with the lock released: the
  // lock is held for a slice of the table or a batch of destinations at a
  // time, never for the whole listing. The walk ends when `sink` returns
  // false or `cancelled` returns true (then with success). Each destination
  // is taken whole at one instant; the listing as a whole is not one
  // snapshot.
  using DestinationSink = std::function<bool(Destination&&)>;
  base::Result<void> list_each(const ListPathRequest& request, const DestinationSink& sink,
                               const std::function<bool()>& cancelled = nullptr) const;
  // Received and accepted destinations per family; empty for an unknown peer.
  std::map<Family, FamilyCounters> counters(const base::IpAddress& peer) const;
  // Queued on the RIB's strand; false when `peer` is not configured. Never
  // waits for a reset that is running. Requests of one peer and direction
  // collapse: one made while a reset is queued and not begun is merged into
  // it, one made while it runs adds at most one more (an inbound reset that
  // is running takes it in itself, walking on until it has judged every path
  // once after the request).
  bool soft_reset(const base::IpAddress& peer, SoftResetDirection direction);

  // Blocks until everything queued before the call has been applied and
  // exported (tests and benchmarks).
  void wait_idle();

  struct State;
  // Resets asked for one peer and not yet taken up by a pass.
  struct ResetRequests {
    std::atomic<bool> in{false};
    std::atomic<bool> out{false};
  };

 private:
  template <typename F>
  void post(F&& job);
  // Applies the routes of one UPDATE on the strand.
  void post_routes(const base::IpAddress& peer, ReceivedRoutes&& routes);
  // Exports what changed outside a job (local paths, removed peers).
  void schedule_flush();

  boost::asio::strand<boost::asio::io_context::executor_type> strand_;
  std::unique_ptr<State> state_;
  std::atomic<std::uint64_t> queued_{0};
  // By configured peer; apart from the state's lock so that asking never
  // waits for a running job.
  std::mutex resets_mu_;
  std::map<base::IpAddress, std::shared_ptr<ResetRequests>> resets_;
};

}  // namespace cvbgp::speaker::rib
