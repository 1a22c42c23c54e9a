#include "routers/router_store.hpp"

#include <mutex>

#include "base/time.hpp"

namespace cvbgp::routers {

RouterRecord RouterStore::get(std::string_view id) const {
  std::shared_lock lock(mu_);
  auto it = routers_.find(id);
  return it == routers_.end() ? nullptr : it->second;
}

std::vector<RouterRecord> RouterStore::list() const {
  std::shared_lock lock(mu_);
  std::vector<RouterRecord> out;
  out.reserve(routers_.size());
  for (const auto& [id, r] : routers_) out.push_back(r);
  return out;
}

std::vector<store::Router> RouterStore::export_section() const {
  std::shared_lock lock(mu_);
  std::vector<store::Router> out;
  out.reserve(routers_.size());
  for (const auto& [id, r] : routers_) out.push_back(*r);
  return out;
}

void RouterStore::set(store::Router record) {
  auto stored = std::make_shared<const store::Router>(std::move(record));
  std::unique_lock lock(mu_);
  routers_[stored->id] = std::move(stored);
}

bool RouterStore::insert(store::Router record) {
  auto stored = std::make_shared<const store::Router>(std::move(record));
  std::unique_lock lock(mu_);
  return routers_.emplace(stored->id, std::move(stored)).second;
}

void RouterStore::remove(std::string_view id) {
  std::unique_lock lock(mu_);
  if (auto it = routers_.find(id); it != routers_.end()) routers_.erase(it);
}

std::size_t RouterStore::relink_edge(std::string_view edge_id, std::string_view name) {
  std::unique_lock lock(mu_);
  std::size_t changed = 0;
  const auto now = base::now();
  for (auto& [id, r] : routers_) {
    if (r->edge_id != edge_id || r->edge_name == name) continue;
    auto copy = *r;
    copy.edge_name = std::string(name);
    copy.updated_at = now;
    r = std::make_shared<const store::Router>(std::move(copy));
    ++changed;
  }
  return changed;
}

std::size_t RouterStore::unlink_edge(std::string_view edge_id) {
  std::unique_lock lock(mu_);
  std::size_t changed = 0;
  const auto now = base::now();
  for (auto& [id, r] : routers_) {
    if (r->edge_id != edge_id) continue;
    auto copy = *r;
    copy.edge_id.clear();
    copy.edge_name.clear();
    copy.updated_at = now;
    r = std::make_shared<const store::Router>(std::move(copy));
    ++changed;
  }
  return changed;
}

void RouterStore::import(const std::vector<store::Router>& records) {
  std::unique_lock lock(mu_);
  for (const auto& r : records) routers_[r.id] = std::make_shared<const store::Router>(r);
}

bool RouterStore::learn_host_key(std::string_view id, std::string_view fingerprint) {
  if (fingerprint.empty()) return false;
  std::unique_lock lock(mu_);
  auto it = routers_.find(id);
  if (it == routers_.end() || !it->second->host_key_fp.empty()) return false;
  auto copy = *it->second;
  copy.host_key_fp = std::string(fingerprint);
  it->second = std::make_shared<const store::Router>(std::move(copy));
  return true;
}

RouterRecord RouterStore::update(std::string_view id, const std::function<void(store::Router&)>& change) {
  std::unique_lock lock(mu_);
  auto it = routers_.find(id);
  if (it == routers_.end()) return nullptr;
  auto copy = *it->second;
  change(copy);
  it->second = std::make_shared<const store::Router>(std::move(copy));
  return it->second;
}

}  // namespace cvbgp::routers
