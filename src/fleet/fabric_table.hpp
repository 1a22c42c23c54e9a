// The central fabric table: fabric id -> Fabric, under its own
// reader-writer lock. Readers get copies taken under the shared lock and work
// on them after releasing it; no other lock is taken while it is held.
#pragma once

#include <map>
#include <shared_mutex>
#include <string>
#include <vector>

#include "bgp/fabric.hpp"

namespace cvbgp::fleet {

class FabricTable {
 public:
  // Puts the fabric under its id, replacing one with the same id.
  void put(bgp::Fabric fabric);
  // True when a fabric was removed.
  bool remove(const std::string& id);
  std::map<std::string, bgp::Fabric> copy() const;
  // Every fabric, by id.
  std::vector<bgp::Fabric> list() const;

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, bgp::Fabric> fabrics_;
};

}  // namespace cvbgp::fleet
