// The prefixes a peer with a prefix limit currently announces, per family,
// so that the limit is checked exactly as each UPDATE arrives.
#pragma once

#include <cstdint>
#include <map>
#include <set>

#include <boost/unordered/unordered_flat_set.hpp>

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
    boost::unordered_flat_set<PrefixKey, std::hash<PrefixKey>> prefixes;
    std::set<FlowSpecNlri> flows;
    std::uint64_t size() const { return prefixes.size() + flows.size(); }
  };
  void add(const Reach& reach);
  void remove(const Reach& reach);
  std::map<Family, Table> tables_;
};

}  // namespace cvbgp::speaker::session
