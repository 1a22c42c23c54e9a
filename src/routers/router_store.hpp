// The router inventory. Records handed out are the stored ones, shared by
// every caller and never changed in place: a change stores a whole new
// record, so a record someone read earlier (an SSH job, a save) stays whole.
//
// Thread-safe; each operation holds the lock for itself only. The store never
// saves the state file: callers save after a change.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "store/router.hpp"

namespace cvbgp::routers {

using RouterRecord = std::shared_ptr<const store::Router>;

class RouterStore {
 public:
  // The stored record, or null.
  RouterRecord get(std::string_view id) const;
  // Every record, in no fixed order.
  std::vector<RouterRecord> list() const;
  // Copies of every record, for the state file.
  std::vector<store::Router> export_section() const;
  // Stores the record under its id, replacing any record with that id.
  void set(store::Router record);
  // Stores the record unless its id is taken; false when it is.
  bool insert(store::Router record);
  void remove(std::string_view id);
  // Routers of the edge whose edge name differs get `name`; the count changed.
  std::size_t relink_edge(std::string_view edge_id, std::string_view name);
  // Routers of the edge lose the link; the count changed.
  std::size_t unlink_edge(std::string_view edge_id);
  // Each record under its id; records not given stay.
  void import(const std::vector<store::Router>& records);
  // Pins `fingerprint` on the router as it is stored now, only while it has
  // no pin: a record copied before a long connect must not undo a change
  // made meanwhile. True when it was stored.
  bool learn_host_key(std::string_view id, std::string_view fingerprint);
  // Applies `change` to a copy of the record as stored now and stores the
  // copy, under the write lock; null when there is no such router.
  RouterRecord update(std::string_view id, const std::function<void(store::Router&)>& change);

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, RouterRecord, std::less<>> routers_;
};

}  // namespace cvbgp::routers
