#include "fleet/fabric_table.hpp"

#include <mutex>

namespace cvbgp::fleet {

void FabricTable::put(bgp::Fabric fabric) {
  std::unique_lock lock(mu_);
  std::string id = fabric.id;
  fabrics_.insert_or_assign(std::move(id), std::move(fabric));
}

bool FabricTable::remove(const std::string& id) {
  std::unique_lock lock(mu_);
  return fabrics_.erase(id) > 0;
}

std::map<std::string, bgp::Fabric> FabricTable::copy() const {
  std::shared_lock lock(mu_);
  return fabrics_;
}

std::vector<bgp::Fabric> FabricTable::list() const {
  std::shared_lock lock(mu_);
  std::vector<bgp::Fabric> out;
  out.reserve(fabrics_.size());
  for (const auto& [id, f] : fabrics_) out.push_back(f);
  return out;
}

}  // namespace cvbgp::fleet
