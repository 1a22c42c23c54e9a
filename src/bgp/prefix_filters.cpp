#include "bgp/server.hpp"

namespace cvbgp::bgp {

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

base::Result<void> Server::add_prefix_filter(const base::Context&, std::string_view key, const std::vector<Prefix>&) {
  return base::fail("adding prefix filter {}: not built yet", key);
}

base::Result<void> Server::assign_import_policy(const base::Context&, std::string_view address, std::string_view) {
  return base::fail("assigning import policy to {}: not built yet", address);
}

base::Result<void> Server::remove_prefix_filter(const base::Context&, std::string_view) { return {}; }

base::Result<void> Server::add_community_policy(const base::Context&, std::string_view name, const PeerType& peer_type,
                                                const std::vector<std::string>&) {
  return base::fail("adding community set {}-{}-communities: not built yet", peer_type, name);
}

}  // namespace cvbgp::bgp
