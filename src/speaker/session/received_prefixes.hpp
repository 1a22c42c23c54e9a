// The prefixes a peer currently announces, per family, for counting until
// the RIB keeps them itself.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <unordered_set>

#include "speaker/codec/family.hpp"
#include "speaker/codec/update.hpp"

namespace cvbgp::speaker::session {

class ReceivedPrefixes {
 public:
  void apply(const Update& update);
  void clear();
  std::uint64_t count(Family family) const;
  std::uint64_t total() const;
  std::map<Family, std::uint64_t> counts() const;

 private:
  struct Table {
    std::unordered_set<PrefixKey> prefixes;
    std::set<FlowSpecNlri> flows;
    std::uint64_t size() const { return prefixes.size() + flows.size(); }
  };
  void add(const Reach& reach);
  void remove(const Reach& reach);
  std::map<Family, Table> tables_;
};

}  // namespace cvbgp::speaker::session
