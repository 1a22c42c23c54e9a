// The customer list. Records handed out are the stored ones, shared by every
// caller and never changed in place: a change stores a whole new record.
//
// Thread-safe; each operation holds the lock for itself only. The store
// never saves the state file and never talks to an edge: callers do both,
// without a lock of the store held.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "store/customer.hpp"

namespace cvbgp::api {

using CustomerRecord = std::shared_ptr<const store::Customer>;

class CustomerStore {
 public:
  // The stored record, or null.
  CustomerRecord get(std::string_view id) const;
  // Every record, in no fixed order.
  std::vector<CustomerRecord> list() const;
  // Copies of every record, for the state file.
  std::vector<store::Customer> export_section() const;
  // Stores the record under its id, replacing any record with that id.
  void set(store::Customer record);
  void remove(std::string_view id);
  // Each record under its id; records not given stay.
  void import(const std::vector<store::Customer>& records);

  // Held by a change of one customer from its lookup to the end of its push,
  // so that changes to one id follow each other and the edges end in step
  // with the store. Never taken under the store's own lock.
  class ChangeLock {
   public:
    ChangeLock(ChangeLock&&) noexcept = default;
    ~ChangeLock();

   private:
    friend class CustomerStore;
    ChangeLock(CustomerStore& store, std::string id, std::shared_ptr<std::mutex> mu);
    CustomerStore* store_;
    std::string id_;
    std::shared_ptr<std::mutex> mu_;
    std::unique_lock<std::mutex> held_;
  };
  // Blocks until no other change of `id` runs.
  ChangeLock lock_changes(std::string_view id);

 private:
  void release(const std::string& id);

  mutable std::shared_mutex mu_;
  std::map<std::string, CustomerRecord, std::less<>> customers_;

  // One mutex per id while a change waits or runs; dropped with its last user.
  struct ChangeSlot {
    std::shared_ptr<std::mutex> mu = std::make_shared<std::mutex>();
    int users = 0;
  };
  std::mutex changes_mu_;
  std::map<std::string, ChangeSlot, std::less<>> changes_;
};

}  // namespace cvbgp::api
