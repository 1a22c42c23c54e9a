// An Operator that keeps neighbours in a map, records every call in order
// and fails the calls a test names.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "bgp/edge.hpp"
#include "bgp/operator.hpp"

namespace cvbgp::test {

// Acts as an in-memory BGP operator whose changing calls pass through one private recorder. The
// recorder notes the call as text and refuses it if a test has named that same text; a neighbour
// or filter is stored only after it accepts. Reads and put() are not recorded, so a test can seed
// and inspect state without disturbing the call list. One mutex guards the list, the named
// failures and the maps, and the accessors return copies, so a test can look while another thread
// is syncing.
class RecordingOperator final : public bgp::Operator {
 public:
  // "add_neighbor 10.0.0.1", "set_prefixes c1 3", "add_prefix_filter c1 3", ...
  std::vector<std::string> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  // Forgets the history only; neighbours, prefixes, filters and named failures stay.
  void clear_calls() {
    std::lock_guard lock(mu_);
    calls_.clear();
  }
  // Calls of that text fail ("add_neighbor 10.0.0.1").
  void fail(std::string call) {
    std::lock_guard lock(mu_);
    failing_.insert(std::move(call));
  }
  void heal(const std::string& call) {
    std::lock_guard lock(mu_);
    failing_.erase(call);
  }
  std::map<std::string, bgp::Neighbor> neighbors() const {
    std::lock_guard lock(mu_);
    return neighbors_;
  }
  // Replaces the whole entry for that address. The key is still intact when it is read, since
  // std::move is only a cast and the move assignment runs after both sides are evaluated.
  void put(bgp::Neighbor n) {
    std::lock_guard lock(mu_);
    neighbors_[n.neighbor_ip] = std::move(n);
  }
  std::map<std::string, std::vector<bgp::Prefix>> filters() const {
    std::lock_guard lock(mu_);
    return filters_;
  }
  // Not guarded by the mutex, so set it only while no other thread is listing.
  bool fail_listing = false;

  base::Result<void> add_community_policy(const base::Context&, std::string_view, const bgp::PeerType&,
                                          const std::vector<std::string>&) override {
    return record("add_community_policy");
  }
  base::Result<void> add_edge(const base::Context&, bgp::Edge) override { return record("add_edge"); }
  base::Result<void> add_flow_spec_rule(const base::Context&, const bgp::FlowSpecRule&) override {
    return record("add_flow_spec_rule");
  }
  base::Result<void> add_ibgp_neighbor(const base::Context&, std::string_view address, std::string_view name,
                                       std::string_view) override {
    // record() has released the mutex by the time put() takes it. Holding it across both would
    // deadlock, as std::mutex is not recursive.
    auto r = record("add_ibgp_neighbor " + std::string(address));
    if (r) put(bgp::Neighbor{.name = std::string(name), .peer_type = bgp::kPeerInternal,
                             .neighbor_ip = std::string(address)});
    return r;
  }
  base::Result<void> add_neighbor(const base::Context&, bgp::Neighbor n) override {
    // Builds the text before n is moved from.
    auto r = record("add_neighbor " + n.neighbor_ip);
    if (r) put(std::move(n));
    return r;
  }
  base::Result<void> add_prefix_filter(const base::Context&, std::string_view key,
                                       const std::vector<bgp::Prefix>& prefixes) override {
    // The text counts the whole list, while only authorized prefixes are kept: 3 given with one
    // unauthorized is recorded as 3 and stored as 2.
    auto r = record(fmt::format("add_prefix_filter {} {}", key, prefixes.size()));
    if (r) {
      std::lock_guard lock(mu_);
      auto& f = filters_[std::string(key)];
      // A new filter replaces the old one for the key rather than adding to it.
      f.clear();
      for (const auto& p : prefixes)
        if (p.is_authorized) f.push_back(p);
    }
    return r;
  }
  base::Result<void> assign_import_policy(const base::Context&, std::string_view address,
                                          std::string_view key) override {
    return record(fmt::format("assign_import_policy {} {}", address, key));
  }
  base::Result<bgp::Edge> get_edge(const base::Context&, std::string_view) const override {
    return base::fail("no edges");
  }
  base::Result<bgp::Neighbor> get_neighbor(const base::Context&, std::string_view address) const override {
    std::lock_guard lock(mu_);
    auto it = neighbors_.find(std::string(address));
    if (it == neighbors_.end()) return base::fail("neighbor {} not found", address);
    return it->second;
  }
  std::vector<bgp::Prefix> get_prefixes(std::string_view key) const override {
    std::lock_guard lock(mu_);
    auto it = prefixes_.find(std::string(key));
    return it == prefixes_.end() ? std::vector<bgp::Prefix>{} : it->second;
  }
  base::Result<std::vector<bgp::Edge>> list_edges(const base::Context&) override { return std::vector<bgp::Edge>{}; }
  base::Result<std::vector<bgp::Neighbor>> list_neighbors(const base::Context&) override {
    if (fail_listing) return base::fail("speaker gone");
    std::lock_guard lock(mu_);
    std::vector<bgp::Neighbor> out;
    for (const auto& [_, n] : neighbors_) out.push_back(n);
    return out;
  }
  std::uint32_t local_asn() const override { return 65000; }
  base::Result<void> remove_edge(const base::Context&, std::string_view) override { return record("remove_edge"); }
  base::Result<void> remove_flow_spec_rule(const base::Context&, const bgp::FlowSpecRule&) override {
    return record("remove_flow_spec_rule");
  }
  base::Result<void> remove_neighbor(const base::Context&, std::string_view address) override {
    auto r = record("remove_neighbor " + std::string(address));
    std::lock_guard lock(mu_);
    // A refused call stops at r and leaves the neighbour in place. An accepted one for an unknown
    // address is still recorded, then fails as not found.
    if (r && neighbors_.erase(std::string(address)) == 0) return base::fail("neighbor {} not found", address);
    return r;
  }
  base::Result<void> remove_prefix_filter(const base::Context&, std::string_view key) override {
    auto r = record("remove_prefix_filter " + std::string(key));
    std::lock_guard lock(mu_);
    filters_.erase(std::string(key));
    return r;
  }
  // Has no result to carry a refusal, so the prefixes are stored even if the call is named as
  // failing.
  void set_prefixes(std::string_view key, std::vector<bgp::Prefix> prefixes) override {
    (void)record(fmt::format("set_prefixes {} {}", key, prefixes.size()));
    std::lock_guard lock(mu_);
    prefixes_[std::string(key)] = std::move(prefixes);
  }
  void stop() override {}
  base::Result<void> update_neighbor(const base::Context&, bgp::Neighbor n) override {
    auto r = record(fmt::format("update_neighbor {} {}", n.neighbor_ip, n.is_enabled ? "enabled" : "disabled"));
    if (r) put(std::move(n));
    return r;
  }

 private:
  // Adds the call before checking for a failure, so refused attempts show up in calls() too. It
  // takes the mutex itself, so callers must not hold it.
  base::Result<void> record(std::string call) {
    std::lock_guard lock(mu_);
    calls_.push_back(call);
    if (failing_.contains(call)) return base::fail("{} refused", call);
    return {};
  }

  // Mutable so that the const accessors can lock it.
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
  std::set<std::string> failing_;
  std::map<std::string, bgp::Neighbor> neighbors_;
  std::map<std::string, std::vector<bgp::Prefix>> prefixes_;
  std::map<std::string, std::vector<bgp::Prefix>> filters_;
};

}  // namespace cvbgp::test
