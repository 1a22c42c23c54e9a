/*
 * Keeps the filters in a name-ordered map behind a shared mutex: readers copy records out side by
 * side, writers take the lock alone. A record is replaced whole or through a callback that runs
 * under the lock, while router statuses and descriptions are changed in place and leave the update
 * time as it was. The map travels to and from JSON text, and a flag remembers a failed load until
 * a filter is stored or dropped or a later load succeeds.
 */
#include "api/shared_objects/shared_filter_store.hpp"

#include <mutex>
#include <utility>

#include "api/shared_objects/shared_filter_rules.hpp"
#include "base/log.hpp"

namespace cvbgp::api {

std::vector<SharedFilter> SharedFilterStore::list() const {
  std::shared_lock lock(mu_);
  std::vector<SharedFilter> out;
  out.reserve(filters_.size());
  for (const auto& [name, f] : filters_) out.push_back(f);
  return out;
}

std::optional<SharedFilter> SharedFilterStore::get(std::string_view name) const {
  std::shared_lock lock(mu_);
  auto it = filters_.find(name);
  if (it == filters_.end()) return std::nullopt;
  return it->second;
}

// The record is taken by reference so that the caller sees the new time stamp. Router statuses are
// replaced with the rest, so one set since the caller's copy was made is lost; edit() avoids that.
void SharedFilterStore::put(SharedFilter& record) {
  std::unique_lock lock(mu_);
  record.updated_at = base::now();
  filters_.insert_or_assign(record.name, record);
  load_failed_ = false;
}

// `change` runs with the lock held, and the mutex is not recursive, so it must not call back into
// this store. If it throws, the map is still untouched, because it works on a copy.
SharedFilter SharedFilterStore::edit(std::string_view name, const Edit& change) {
  std::unique_lock lock(mu_);
  std::optional<SharedFilter> current;
  if (auto it = filters_.find(name); it != filters_.end()) current = it->second;
  auto next = change(std::move(current));
  // The key wins over whatever name the callback returned, so an edit cannot store the filter
  // under another name.
  next.name = std::string(name);
  next.updated_at = base::now();
  filters_.insert_or_assign(next.name, next);
  load_failed_ = false;
  return next;
}

bool SharedFilterStore::del(std::string_view name) {
  std::unique_lock lock(mu_);
  auto it = filters_.find(name);
  if (it == filters_.end()) return false;
  filters_.erase(it);
  load_failed_ = false;
  return true;
}

bool SharedFilterStore::refresh_attachment_descriptions(std::string_view name, std::string_view router_id,
                                                        const std::map<std::string, std::string>& descriptions) {
  if (descriptions.empty()) return false;
  std::unique_lock lock(mu_);
  auto it = filters_.find(name);
  if (it == filters_.end()) return false;
  bool changed = false;
  for (auto& a : it->second.attachments) {
    if (a.router_id != router_id) continue;
    auto found = descriptions.find(a.interface);
    // With only "ae0" in the map, "ae0.0" takes the text of "ae0". A unit whose own text is empty
    // falls back in the same way.
    if ((found == descriptions.end() || found->second.empty()) && a.interface.size() > 1) {
      if (const auto dot = a.interface.rfind('.'); dot != std::string::npos && dot >= 1)
        found = descriptions.find(a.interface.substr(0, dot));
    }
    if (found == descriptions.end() || found->second.empty()) continue;
    // Kept to the size a binding takes through validation, so a page that
    // puts the filter back unchanged changes nothing.
    auto text = cut_attachment_description(found->second);
    if (text.empty() || text == a.description) continue;
    a.description = std::move(text);
    changed = true;
  }
  return changed;
}

void SharedFilterStore::set_router_status(std::string_view name, std::string_view router_id,
                                          const SharedListRouterStatus& status) {
  std::unique_lock lock(mu_);
  auto it = filters_.find(name);
  // Creates no record, so a status that arrives after a delete does not bring the filter back.
  if (it == filters_.end()) return;
  it->second.router_status.insert_or_assign(std::string(router_id), status);
}

std::string SharedFilterStore::export_section() const {
  std::shared_lock lock(mu_);
  if (filters_.empty()) return {};
  try {
    base::Json doc = base::Json::object();
    for (const auto& [name, f] : filters_) doc[name] = f;
    return doc.dump();
  } catch (const std::exception& e) {
    base::log::error("Failed to serialize shared firewall filters", {{"error", std::string(e.what())}});
    return {};
  }
}

std::size_t SharedFilterStore::load(std::string_view text) {
  if (text.empty()) return 0;
  // Takes the lock itself, so it may only be called before load() locks further down; a call after
  // that would deadlock.
  auto failed = [this](const base::Error& e) -> std::size_t {
    base::log::error("Failed to parse persisted shared firewall filters", {{"error", e}});
    std::unique_lock lock(mu_);
    load_failed_ = true;
    return 0;
  };
  auto doc = base::parse_json(text);
  if (!doc) return failed(doc.error());
  if (!doc->is_object()) return failed(base::Error("shared firewall filters: want an object of filters by name"));
  // Everything is decoded here first, so one bad filter leaves the stored ones as they were.
  std::map<std::string, SharedFilter, std::less<>> taken;
  for (auto it = doc->begin(); it != doc->end(); ++it) {
    // Entries without a name or a value are passed over and do not fail the load: with one good
    // filter and one null, the result is 1.
    if (it.key().empty() || it.value().is_null()) continue;
    SharedFilter f;
    if (auto r = decode_json(it.value(), f); !r) return failed(r.error().wrapf("filter {:?}", it.key()));
    f.name = it.key();
    taken.insert_or_assign(it.key(), std::move(f));
  }
  std::unique_lock lock(mu_);
  load_failed_ = false;
  // Merges into the map: a filter of the same name is replaced, and names absent from the text
  // stay.
  for (auto& [name, f] : taken) filters_.insert_or_assign(name, std::move(f));
  return taken.size();
}

// False until a load fails; empty text leaves the flag as it is, because load() returns before
// touching it.
bool SharedFilterStore::load_failed() const {
  std::shared_lock lock(mu_);
  return load_failed_;
}

}  // namespace cvbgp::api
