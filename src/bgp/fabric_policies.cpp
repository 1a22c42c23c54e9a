#include "bgp/server.hpp"

namespace cvbgp::bgp {

void Server::rebuild_fabric_policies(const base::Context&, const std::map<std::string, Fabric>&) {}

void Server::clear_fabric_policies(const base::Context&) {}

}  // namespace cvbgp::bgp
