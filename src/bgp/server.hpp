// The BGP server: the one object through which the daemon drives its
// embedded speaker, with the daemon's own view of BGP — neighbours, per-peer
// prefixes, edges, the wave local-preference pair and the last policy
// compile status — under one reader-writer lock.
//
// Locks: `policy_mu_` (a whole compiler run or fabric rebuild) before `mu_`.
// Neighbour operations hold `mu_` across their speaker call, so the speaker
// must deliver peer events on a thread of its own. The edge resolver's lock
// is never held together with `mu_`. Getters and listings hand out copies.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "bgp/edge.hpp"
#include "bgp/edge_resolver.hpp"
#include "bgp/fabric.hpp"
#include "bgp/neighbor.hpp"
#include "bgp/operator.hpp"
#include "bgp/policy_compile_status.hpp"
#include "bgp/prefix.hpp"
#include "bgp/received_routes.hpp"
#include "policy/policy_rule.hpp"
#include "speaker/control.hpp"

namespace cvbgp::base {
class Clock;
class WorkerPool;
}
namespace cvbgp::http {
class HttpClient;
}

namespace cvbgp::bgp {

class FabricPusher;

struct ServerConfig {
  std::uint32_t asn = 0;
  std::string router_id;  // also the local address of iBGP neighbours
  std::int32_t listen_port = 179;
  std::string peering_ipv4;  // carried and returned only
  std::string peering_ipv6;
  std::string cluster_id;  // given with route-reflector clients
  bool rr_enabled = false;  // iBGP neighbours the daemon adds are RR clients
  // For tests running two daemons on one host: neighbour address -> the TCP
  // port to dial it at (179 otherwise).
  std::map<std::string, std::uint16_t, std::less<>> peer_ports;

  friend bool operator==(const ServerConfig&, const ServerConfig&) = default;
};

inline constexpr std::uint32_t kDefaultWaveLocalPref = 200;
inline constexpr std::uint32_t kDefaultFallbackLocalPref = 80;

struct WaveLocalPrefs {
  std::uint32_t wave = kDefaultWaveLocalPref;
  std::uint32_t fallback = kDefaultFallbackLocalPref;
  friend bool operator==(const WaveLocalPrefs&, const WaveLocalPrefs&) = default;
};

// The origin tag of an edge: FNV-1a (32 bits) of its short name, modulo 10000.
std::uint32_t edge_community_value(std::string_view short_name);

class Server final : public Operator {
 public:
  // Stops the speaker behind the server; null for one that needs no stop.
  using SpeakerStop = std::function<base::Result<void>()>;

  // Over a speaker that is already running (tests put a fake here). Starts
  // the peer-event watcher.
  Server(ServerConfig cfg, std::shared_ptr<speaker::Control> speaker, SpeakerStop stop = nullptr);
  ~Server() override;
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  void stop() override;

  // Accessors of fields that never change; no lock.
  const std::shared_ptr<speaker::Control>& get_server() const { return bgp_; }
  std::uint32_t local_asn() const override { return cfg_.asn; }
  const std::string& router_id() const { return cfg_.router_id; }
  ServerConfig config() const { return cfg_; }
  EdgeResolver& resolver() { return resolver_; }

  // Wave local-preference pair: 200 and 80 until set. A 0 leaves its value;
  // true when anything changed.
  WaveLocalPrefs wave_local_prefs() const;
  bool set_wave_local_prefs(std::uint32_t wave, std::uint32_t fallback);

  // Edges.
  base::Result<void> add_edge(const base::Context& ctx, Edge edge) override;
  base::Result<void> remove_edge(const base::Context& ctx, std::string_view id) override;
  // Takes the record out and leaves the neighbour table alone: undoes the
  // store of an add_edge whose neighbour the speaker refused.
  void forget_edge(std::string_view id);
  base::Result<Edge> get_edge(const base::Context& ctx, std::string_view id) const override;
  // Sorted by short name; live fields from the neighbour table.
  base::Result<std::vector<Edge>> list_edges(const base::Context& ctx) override;
  // Sets the backbone loopback of one edge; false when the edge is unknown
  // or has that address already.
  bool set_edge_backbone_ip(std::string_view id, const std::string& ip);

  // Neighbours.
  base::Result<void> add_neighbor(const base::Context& ctx, Neighbor neighbor) override;
  base::Result<void> update_neighbor(const base::Context& ctx, Neighbor neighbor) override;
  // The speaker's verdict on a neighbour's settings, changing nothing: the
  // reason it would refuse them, if any.
  base::Result<void> check_neighbor(const Neighbor& neighbor) const;
  base::Result<void> remove_neighbor(const base::Context& ctx, std::string_view address) override;
  base::Result<Neighbor> get_neighbor(const base::Context& ctx, std::string_view address) const override;
  base::Result<std::vector<Neighbor>> list_neighbors(const base::Context& ctx) override;
  base::Result<void> add_ibgp_neighbor(const base::Context& ctx, std::string_view address, std::string_view name,
                                       std::string_view description) override;

  // Received routes: IPv4 unicast then IPv6 unicast, filtered ones marked.
  base::Result<std::vector<ReceivedRoute>> list_received_routes(const base::Context& ctx,
                                                                std::string_view address);

  // Customer prefix filters (prefix_filters.cpp).
  void set_prefixes(std::string_view key, std::vector<Prefix> prefixes) override;
  std::vector<Prefix> get_prefixes(std::string_view key) const override;
  base::Result<void> add_prefix_filter(const base::Context& ctx, std::string_view key,
                                       const std::vector<Prefix>& prefixes) override;
  base::Result<void> assign_import_policy(const base::Context& ctx, std::string_view address,
                                          std::string_view key) override;
  // Removes the key's policy and set. A session assigned the key then takes
  // nothing, and names the policy again once add_prefix_filter remakes it.
  base::Result<void> remove_prefix_filter(const base::Context& ctx, std::string_view key) override;
  // Takes a customer import policy off the session at `address`, which then
  // judges its routes again; the key's objects go when no session is keyed
  // by it. No error for a session without one.
  base::Result<void> remove_import_policy(const base::Context& ctx, std::string_view address);
  // The key whose import policy the session at `address` has; empty: none.
  std::string import_policy_key(std::string_view address) const;
  // add_neighbor that keeps a customer's filter with its session. A
  // "customer" runs only with the import policy of its id assigned, built
  // from `prefixes` (stored as its list) or, when nullopt, from the list
  // stored already; a new session is added shut down until then. Any other
  // type loses a customer import policy it had. A failure leaves a new
  // session down and a running one as it was, or with its new filter.
  base::Result<void> provision_neighbor(const base::Context& ctx, Neighbor neighbor,
                                        std::optional<std::vector<Prefix>> prefixes = std::nullopt);
  base::Result<void> add_community_policy(const base::Context& ctx, std::string_view name,
                                          const PeerType& peer_type,
                                          const std::vector<std::string>& communities) override;

  // Called with no lock held after a neighbour is added or removed or its
  // type or ASN changes, and after an edge's short name changes: what the
  // policy rules name may have changed. Must not block; null: nothing.
  void set_neighbors_changed(std::function<void()> callback);

  // Policy-rule compiler (policy_compiler.cpp).
  base::Result<void> apply_policy_rules(const base::Context& ctx, const std::vector<policy::PolicyRule>& rules);
  PolicyCompileStatus policy_compile_state() const;

  // Fabric tagging and push (fabric_policies.cpp).
  void rebuild_fabric_policies(const base::Context& ctx, const std::map<std::string, Fabric>& fabrics);
  void clear_fabric_policies(const base::Context& ctx);

  // Where fabric pushes run; a pool of its own, a libcurl client and the
  // real clock for the retries' waits unless set before the first rebuild.
  // A clock given here must outlive the pool.
  void set_fabric_push_transport(std::shared_ptr<base::WorkerPool> pool, std::shared_ptr<http::HttpClient> client,
                                 base::Clock* clock = nullptr);

  // FlowSpec rules (flowspec_rules.cpp).
  base::Result<void> add_flow_spec_rule(const base::Context& ctx, const FlowSpecRule& rule) override;
  base::Result<void> remove_flow_spec_rule(const base::Context& ctx, const FlowSpecRule& rule) override;

 private:
  void start_watcher();
  void on_peer_event(const speaker::PeerEvent& event);
  void rebuild_resolver();
  base::Result<void> add_neighbor_locked(const base::Context& ctx, Neighbor neighbor);
  base::Result<void> update_neighbor_locked(const base::Context& ctx, Neighbor neighbor);
  base::Result<void> remove_neighbor_locked(const base::Context& ctx, std::string_view address);
  void notify_neighbors_changed();

  // Prefix-filter steps (prefix_filters.cpp); the caller holds `mu_`.
  std::vector<std::string> filter_sessions_locked(std::string_view key) const;
  base::Result<void> drop_import_policy_locked(const base::Context& ctx, std::string_view address);
  void forget_unused_key_locked(const base::Context& ctx, std::string_view key);

  // Compiler steps (policy_compiler.cpp); the caller holds policy_mu_.
  void clear_compiled_policies(const base::Context& ctx);
  base::Result<std::string> compile_rule(const base::Context& ctx, const policy::PolicyRule& rule);
  base::Result<void> assign_global_policies(const base::Context& ctx, speaker::PolicyDirection direction,
                                            const std::vector<std::string>& names);
  void soft_reset_all_peers(const base::Context& ctx);
  std::vector<std::string> peer_ips_by_type(std::string_view peer_type) const;
  std::vector<std::string> peer_ips_by_asn(std::uint32_t asn) const;
  std::string edge_ip_by_short_name(std::string_view short_name) const;

  // Fabric push (fabric_policies.cpp); the caller holds policy_mu_.
  void push_fabric_config_to_edges(const std::vector<Edge>& edges);

  const std::shared_ptr<speaker::Control> bgp_;
  const ServerConfig cfg_;
  SpeakerStop stop_speaker_;

  mutable std::shared_mutex mu_;
  std::map<std::string, Neighbor, std::less<>> peers_;
  std::map<std::string, std::vector<Prefix>, std::less<>> prefixes_;
  // Session address -> the key of the one customer import policy it has.
  std::map<std::string, std::string, std::less<>> import_keys_;
  std::map<std::string, Edge, std::less<>> edges_;
  EdgeResolver resolver_;  // its own lock
  std::uint32_t wave_pref_ = 0;      // 0 = unset
  std::uint32_t fallback_pref_ = 0;  // 0 = unset
  PolicyCompileStatus compile_status_;

  // A whole compiler run or fabric rebuild; taken before `mu_`.
  std::mutex policy_mu_;
  // Guarded by policy_mu_.
  std::shared_ptr<base::WorkerPool> push_pool_;
  std::shared_ptr<http::HttpClient> push_client_;
  base::Clock* push_clock_ = nullptr;     // null: the real clock
  std::shared_ptr<FabricPusher> pusher_;  // made from the three above when first needed
  void retire_fabric_pusher();            // policy_mu_ held

  std::once_flag stopped_;

  std::mutex hook_mu_;  // only for the callback below; taken with no other lock
  std::function<void()> neighbors_changed_;

  struct Watch;
  std::shared_ptr<Watch> watch_;  // the event callback's way back here, cleared on destruction
};

// Makes a speaker, starts it with the local ASN, router id and listen port,
// and the server around it: "starting BGP: <cause>" when the speaker refuses.
base::Result<std::shared_ptr<Server>> new_server(ServerConfig cfg);

}  // namespace cvbgp::bgp
