// The shared prefix lists by name. Callers get copies and store whole
// records; each operation holds the lock for itself only, so no SSH work is
// ever done under it. The store never saves the state file: callers do.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "api/shared_objects/shared_list.hpp"

namespace cvbgp::api {

class SharedListStore {
 public:
  // Copies, ascending by name.
  std::vector<SharedList> list() const;
  std::optional<SharedList> get(std::string_view name) const;
  // Stamps `record.updated_at` and stores a copy under its name, replacing a
  // list of that name whole.
  void put(SharedList& record);
  // Read, change and write back under one write lock, so a router status set
  // meanwhile is not lost. `change` gets the stored list (none for a new
  // name) and returns the record to store, or an error that leaves the store
  // as it was; it must work on memory alone. The stored record is returned.
  using Edit = std::function<base::Result<SharedList>(std::optional<SharedList>)>;
  base::Result<SharedList> edit(std::string_view name, const Edit& change);
  bool del(std::string_view name);
  // Sets one router's entry; nothing when the list is gone.
  void set_router_status(std::string_view name, std::string_view router_id, const SharedListRouterStatus& status);

  // The "shared_lists" section: one object by list name; empty text when
  // there are no lists, so the file has no such key.
  std::string export_section() const;
  // The lists taken from the section; text that does not decode is logged
  // and changes nothing.
  std::size_t load(std::string_view text);
  // The last load() met text it could not decode, and no list has been
  // stored or dropped since.
  bool load_failed() const;

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, SharedList, std::less<>> lists_;
  bool load_failed_ = false;
};

}  // namespace cvbgp::api
