// The shared firewall filters by name. Callers get copies and store whole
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

#include "api/shared_objects/shared_filter.hpp"

namespace cvbgp::api {

class SharedFilterStore {
 public:
  // Copies, ascending by name (bytes).
  std::vector<SharedFilter> list() const;
  std::optional<SharedFilter> get(std::string_view name) const;
  // Stamps `record.updated_at` and stores a copy under its name, replacing a
  // filter of that name whole.
  void put(SharedFilter& record);
  // Read, change and write back under one write lock, so a router status or
  // description set meanwhile is not lost. `change` gets the stored filter
  // (none for a new name) and returns the record to store; it must work on
  // memory alone. The stored record is returned.
  using Edit = std::function<SharedFilter(std::optional<SharedFilter>)>;
  SharedFilter edit(std::string_view name, const Edit& change);
  bool del(std::string_view name);
  // Takes each of the router's attachments' descriptions from `descriptions`
  // (interface or unit name to text): the unit's own, else its physical
  // interface's; an empty one changes nothing. True when one changed.
  bool refresh_attachment_descriptions(std::string_view name, std::string_view router_id,
                                       const std::map<std::string, std::string>& descriptions);
  // Sets one router's entry; nothing when the filter is gone.
  void set_router_status(std::string_view name, std::string_view router_id, const SharedListRouterStatus& status);

  // The "shared_filters" section: one object by filter name; empty text when
  // there are no filters, so the file has no such key.
  std::string export_section() const;
  // The filters taken from the section; text that does not decode is logged
  // and changes nothing.
  std::size_t load(std::string_view text);
  // The last load() met text it could not decode, and no filter has been
  // stored or dropped since.
  bool load_failed() const;

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, SharedFilter, std::less<>> filters_;
  bool load_failed_ = false;
};

}  // namespace cvbgp::api
