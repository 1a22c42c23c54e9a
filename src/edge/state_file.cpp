// The edge state file: written whole to a sibling ".tmp" (mode 0600, data
// flushed) and renamed over the old one; read once at start.
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "base/atomic_file.hpp"
#include "base/log.hpp"
#include "base/regular_file.hpp"
#include "edge/server.hpp"

namespace cvbgp::edge {

namespace {

base::Result<std::optional<std::string>> read_edge_state_file(const std::string& path) {
  // Nothing behind a link is read, and so nothing is moved aside either.
  auto regular = base::regular_file_or_none(path);
  if (!regular) return base::fail(regular.error().wrap("reading edge state"));
  if (!*regular) return std::optional<std::string>{};
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::fail("opening {}: {}", path, std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return base::fail("reading {}: {}", path, std::strerror(errno));
  return std::optional<std::string>{text.str()};
}

// Moves a file that could not be parsed out of the way, so the next save
// cannot replace the peers it may still hold; empty when it stays in place.
std::string keep_damaged_edge_state(const std::string& path) {
  auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  auto kept = fmt::format("{}.damaged-{:%Y%m%dT%H%M%SZ}", path, fmt::gmtime(now));
  if (auto regular = base::regular_file_or_none(path); !regular || !*regular) {
    log::error("Failed to keep damaged edge state aside",
               {{"path", path}, {"error", regular ? base::Error("it is gone") : regular.error()}});
    return {};
  }
  std::error_code ec;
  std::filesystem::rename(path, kept, ec);
  if (ec) {
    log::error("Failed to keep damaged edge state aside", {{"path", path}, {"error", ec.message()}});
    return {};
  }
  return kept;
}

}  // namespace

void Server::save_state() {
  std::lock_guard save(save_mu_);
  EdgeState state;
  {
    std::shared_lock lock(mu_);
    state.customers.reserve(customers_.size());
    for (const auto& c : customers_) state.customers.push_back(*c);
    state.prefixes.reserve(prefixes_.size());
    for (const auto& p : prefixes_) state.prefixes.push_back(*p);
    state.fabric_config = fabric_config_;
  }
  auto text = encode_edge_state(state);
  if (!text) {
    log::error("Failed to marshal edge state", {{"error", text.error()}});
    return;
  }
  // Only a plain file is replaced: a link planted at the path stays as it is.
  if (auto regular = base::regular_file_or_none(cfg_.edge.state_path); !regular) {
    log::error("Failed to write edge state", {{"error", regular.error()}});
    return;
  }
  if (auto r = base::write_file_atomic(cfg_.edge.state_path, *text, {.what = "edge state", .mode = 0600}); !r)
    log::error("Failed to write edge state", {{"error", r.error()}});
}

void Server::load_state(const base::Context&) {
  const auto& path = cfg_.edge.state_path;
  auto text = read_edge_state_file(path);
  if (!text) {
    log::error("Failed to read edge state", {{"error", text.error()}});
    return;
  }
  if (!*text) return;
  auto state = decode_edge_state(**text);
  if (!state) {
    auto kept = keep_damaged_edge_state(path);
    log::error("Failed to parse edge state", {{"error", state.error()}, {"kept_as", kept}});
    return;
  }

  std::vector<CustomerPeerPtr> customers;
  for (auto& c : state->customers) customers.push_back(std::make_shared<const CustomerPeer>(std::move(c)));
  std::vector<StaticRoutePtr> prefixes;
  for (auto& p : state->prefixes) prefixes.push_back(std::make_shared<const bgp::StaticRoute>(std::move(p)));
  bool has_fabric = state->fabric_config.has_value();
  std::size_t customer_count = customers.size(), prefix_count = prefixes.size();
  {
    std::unique_lock lock(mu_);
    customers_ = std::move(customers);
    prefixes_ = std::move(prefixes);
    fabric_config_ = state->fabric_config;
  }
  if (has_fabric) {
    std::lock_guard rebuild(filter_mu_);
    apply_fabric_import_filter_locked(*state->fabric_config);
  }
  log::info("Edge state loaded",
            {{"customers", customer_count}, {"prefixes", prefix_count}, {"has_fabric", has_fabric}});
}

}  // namespace cvbgp::edge
