// The live deployer keys, by id: minted for 24 hours, checked on every
// request of the deployer API, saved (hashes only) with the central state
// file under "deployer_keys". An expired record lingers until the next mint,
// list, revoke-all or save prunes it, or until it is presented again.
//
// Thread-safe: one exclusive lock around the table and the records' last use.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/auth/deployer_key.hpp"
#include "base/clock.hpp"

namespace cvbgp::api {

inline constexpr std::chrono::hours kDeployerKeyLifetime{24};

class DeployerKeyStore {
 public:
  explicit DeployerKeyStore(base::Clock& clock) : clock_(clock) {}
  DeployerKeyStore(const DeployerKeyStore&) = delete;
  DeployerKeyStore& operator=(const DeployerKeyStore&) = delete;

  struct Minted {
    std::string key;  // the plain text: handed out once, never kept
    DeployerKey record;
  };
  Minted mint(std::string name, std::string created_by);

  // The live record of `key`, its last use set to now and `client_ip`. An
  // expired match is deleted. Does not save: the last use goes with the next save.
  std::optional<DeployerKey> validate(std::string_view key, std::string_view client_ip);

  // Also finds a record that expired but was not pruned yet.
  bool revoke(std::string_view id);
  // The number of live keys that were revoked.
  std::size_t revoke_all();
  // Copies of the live records, newest first.
  std::vector<DeployerKey> list();

  // The state file's section: the live records, newest first; empty when none.
  std::string export_section();
  // Takes over the live records of a section (empty: nothing), without
  // clearing the table; the number taken.
  std::size_t load(std::string_view section);
  // The last load() could not parse its section and no key changed since.
  bool load_failed() const;

 private:
  void prune_locked(base::Time now);

  base::Clock& clock_;
  mutable std::mutex mu_;
  std::map<std::string, DeployerKey, std::less<>> by_id_;
  bool load_failed_ = false;
};

}  // namespace cvbgp::api
