#include "bgp/server.hpp"

namespace cvbgp::bgp {

std::uint32_t edge_community_value(std::string_view short_name) {
  std::uint32_t hash = 2166136261u;
  for (unsigned char c : short_name) {
    hash ^= c;
    hash *= 16777619u;
  }
  return hash % 10000;
}

void Server::rebuild_fabric_policies(const base::Context&, const std::map<std::string, Fabric>&) {}

void Server::clear_fabric_policies(const base::Context&) {}

}  // namespace cvbgp::bgp
