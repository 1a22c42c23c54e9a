/*
 * Keeps the shared lists in a name-ordered map behind a reader-writer lock: lookups share it,
 * changes hold it alone. Records are copied in and out, so a caller's change counts only once put
 * or edit stores it. load_failed_ is guarded by the same lock; a load that cannot decode sets it,
 * and a stored or deleted list or a later good load clears it.
 */
#include "api/shared_objects/shared_list_store.hpp"

#include <mutex>
#include <utility>

#include "base/log.hpp"

namespace cvbgp::api {

std::vector<SharedList> SharedListStore::list() const {
  std::shared_lock lock(mu_);
  std::vector<SharedList> out;
  out.reserve(lists_.size());
  for (const auto& [name, l] : lists_) out.push_back(l);
  return out;
}

std::optional<SharedList> SharedListStore::get(std::string_view name) const {
  std::shared_lock lock(mu_);
  auto it = lists_.find(name);
  if (it == lists_.end()) return std::nullopt;
  return it->second;
}

// The time is written into the caller's own record as well. Putting back a copy read earlier
// overwrites router statuses set since then; edit avoids that.
void SharedListStore::put(SharedList& record) {
  std::unique_lock lock(mu_);
  record.updated_at = base::now();
  lists_.insert_or_assign(record.name, record);
  load_failed_ = false;
}

base::Result<SharedList> SharedListStore::edit(std::string_view name, const Edit& change) {
  std::unique_lock lock(mu_);
  std::optional<SharedList> current;
  if (auto it = lists_.find(name); it != lists_.end()) current = it->second;
  // Runs with the write lock held, and the mutex is not recursive, so `change` must not call back
  // into this store.
  auto next = change(std::move(current));
  if (!next) return next;
  // The argument decides the name, so `change` cannot rename a list or overwrite another one.
  next->name = std::string(name);
  next->updated_at = base::now();
  lists_.insert_or_assign(next->name, *next);
  load_failed_ = false;
  return next;
}

bool SharedListStore::del(std::string_view name) {
  std::unique_lock lock(mu_);
  auto it = lists_.find(name);
  if (it == lists_.end()) return false;
  lists_.erase(it);
  load_failed_ = false;
  return true;
}

// Leaves `updated_at` and load_failed_ as they are, since a push result is not an edit of the
// list.
void SharedListStore::set_router_status(std::string_view name, std::string_view router_id,
                                        const SharedListRouterStatus& status) {
  std::unique_lock lock(mu_);
  auto it = lists_.find(name);
  if (it == lists_.end()) return;
  it->second.router_status.insert_or_assign(std::string(router_id), status);
}

std::string SharedListStore::export_section() const {
  std::shared_lock lock(mu_);
  if (lists_.empty()) return {};
  try {
    base::Json doc = base::Json::object();
    for (const auto& [name, l] : lists_) doc[name] = l;
    return doc.dump();
  } catch (const std::exception& e) {
    base::log::error("Failed to serialize shared prefix-lists", {{"error", std::string(e.what())}});
    return {};
  }
}

std::size_t SharedListStore::load(std::string_view text) {
  if (text.empty()) return 0;
  // Takes the lock itself, so it may be called only before load() takes its own lock further down.
  auto failed = [this](const base::Error& e) -> std::size_t {
    base::log::error("Failed to parse persisted shared prefix-lists", {{"error", e}});
    std::unique_lock lock(mu_);
    load_failed_ = true;
    return 0;
  };
  auto doc = base::parse_json(text);
  if (!doc) return failed(doc.error());
  if (!doc->is_object()) return failed(base::Error("shared prefix-lists: want an object of lists by name"));
  // Everything is decoded here first, so a bad list halfway through leaves the stored ones
  // untouched.
  std::map<std::string, SharedList, std::less<>> taken;
  for (auto it = doc->begin(); it != doc->end(); ++it) {
    // Entries with an empty name or a null value are passed over and not counted in the result.
    if (it.key().empty() || it.value().is_null()) continue;
    SharedList l;
    if (auto r = decode_json(it.value(), l); !r) return failed(r.error().wrapf("list {:?}", it.key()));
    l.name = it.key();
    taken.insert_or_assign(it.key(), std::move(l));
  }
  std::unique_lock lock(mu_);
  load_failed_ = false;
  // Merges by name: a loaded list replaces its namesake, and stored lists the text does not
  // mention stay.
  for (auto& [name, l] : taken) lists_.insert_or_assign(name, std::move(l));
  return taken.size();
}

bool SharedListStore::load_failed() const {
  std::shared_lock lock(mu_);
  return load_failed_;
}

}  // namespace cvbgp::api
