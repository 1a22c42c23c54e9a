/*
 * Keeps customer records in memory as shared, immutable objects and makes changes to the same
 * customer wait for each other. Readers share mu_ and copy pointers, so a record they hold stays
 * valid after it is replaced or removed. A caller takes lock_changes() before its lookup and keeps
 * the returned lock while it stores and pushes. Those per-customer mutexes sit in a second map
 * under changes_mu_, and set() and remove() do not check that one is held.
 */
#include "api/customers/customer_store.hpp"

#include <utility>

namespace cvbgp::api {

CustomerRecord CustomerStore::get(std::string_view id) const {
  std::shared_lock lock(mu_);
  auto it = customers_.find(id);
  return it == customers_.end() ? nullptr : it->second;
}

std::vector<CustomerRecord> CustomerStore::list() const {
  std::shared_lock lock(mu_);
  std::vector<CustomerRecord> out;
  out.reserve(customers_.size());
  for (const auto& [id, c] : customers_) out.push_back(c);
  return out;
}

std::vector<store::Customer> CustomerStore::export_section() const {
  std::shared_lock lock(mu_);
  std::vector<store::Customer> out;
  out.reserve(customers_.size());
  for (const auto& [id, c] : customers_) out.push_back(*c);
  return out;
}

void CustomerStore::set(store::Customer record) {
  auto shared = std::make_shared<const store::Customer>(std::move(record));
  std::unique_lock lock(mu_);
  customers_.insert_or_assign(shared->id, std::move(shared));
}

void CustomerStore::remove(std::string_view id) {
  std::unique_lock lock(mu_);
  if (auto it = customers_.find(id); it != customers_.end()) customers_.erase(it);
}

void CustomerStore::import(const std::vector<store::Customer>& records) {
  for (const auto& r : records) set(r);
}

CustomerStore::ChangeLock CustomerStore::lock_changes(std::string_view id) {
  std::shared_ptr<std::mutex> mu;
  {
    std::lock_guard lock(changes_mu_);
    auto it = changes_.find(id);
    if (it == changes_.end()) it = changes_.emplace(std::string(id), ChangeSlot{}).first;
    // Counted before the wait, so the slot survives until this waiter is done. Otherwise a later
    // caller could get a fresh mutex and run beside it.
    ++it->second.users;
    mu = it->second.mu;
  }
  return ChangeLock(*this, std::string(id), std::move(mu));
}

void CustomerStore::release(const std::string& id) {
  std::lock_guard lock(changes_mu_);
  auto it = changes_.find(id);
  if (it != changes_.end() && --it->second.users == 0) changes_.erase(it);
}

CustomerStore::ChangeLock::ChangeLock(CustomerStore& store, std::string id, std::shared_ptr<std::mutex> mu)
    : store_(&store), id_(std::move(id)), mu_(std::move(mu)), held_(*mu_) {}

CustomerStore::ChangeLock::~ChangeLock() {
  // The defaulted move copies store_ but empties mu_, so the null mu_ is what marks a moved-from
  // lock.
  if (!store_ || !mu_) return;  // moved from
  if (held_.owns_lock()) held_.unlock();
  store_->release(id_);
}

}  // namespace cvbgp::api
