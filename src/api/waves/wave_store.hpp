// The wave registry: the records by code. Readers get copies; every change
// is a method here that runs under the write lock, so no caller ever holds a
// stored record.
//
// Lock order: this registry, then the address pools, then the BGP server
// (inside the allocator a change is given).
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/waves/wave_record.hpp"
#include "base/error.hpp"
#include "base/time.hpp"

namespace cvbgp::api {

// Fills what the wave leaves blank, given the other records in code order
// (the wave's own code left out); the notes made. Runs under the write lock.
using WaveAllocator =
    std::function<base::Result<std::vector<std::string>>(controlplane::Wave&, const std::vector<const WaveRecord*>&)>;

struct StoredWave {
  WaveRecord record;
  std::vector<std::string> notes;  // allocations made
};

// A wave's deploy log keeps this many of the newest events.
inline constexpr std::size_t kWaveDeployLogLimit = 50;

enum class WaveRemoval { removed, not_found, in_use };

class WaveStore {
 public:
  // Exactly the code given.
  std::optional<WaveRecord> get(std::string_view code) const;
  // In byte order of the code.
  std::vector<WaveRecord> list() const;
  // The records under the read lock, in code order; `fn` must not keep them.
  void read(const std::function<void(const std::vector<const WaveRecord*>&)>& fn) const;

  // A new record of a validated wave; err_wave_exists() when its code is
  // taken, else the allocator's error. Nothing is stored on a failure.
  base::Result<StoredWave> insert(controlplane::Wave w, const WaveAllocator& allocate, base::Time now);
  // Replaces the definition (status included) of an existing record, keeping
  // its health, seen_by and deploy log; nullopt when the code is unknown.
  std::optional<base::Result<StoredWave>> replace(controlplane::Wave w, const WaveAllocator& allocate,
                                                  base::Time now);
  // The old status and the record after the change; nullopt when unknown.
  std::optional<std::pair<std::string, WaveRecord>> set_status(std::string_view code, const std::string& status,
                                                               base::Time now);
  // Refuses live and turning_up waves; `status` gets the record's status.
  WaveRemoval remove(std::string_view code, std::string& status);

  // For the health monitor and the deployer: a change of one record under
  // the write lock; false when the code is unknown.
  bool update(std::string_view code, const std::function<void(WaveRecord&)>& fn);
  bool set_health(std::string_view code, const WaveHealth& health);
  // Appends to the deploy log, dropping the oldest beyond
  // kWaveDeployLogLimit; the record's update time becomes the event's.
  bool append_deploy_event(std::string_view code, WaveDeployEvent event);

  // Stores the document's waves that have a code not registered yet, as
  // received; the codes stored.
  std::vector<std::string> seed(const std::string& pop, const std::vector<controlplane::Wave>& waves, base::Time now);

  // The "waves" section: the records in code order; empty when none.
  std::string export_section() const;
  // Adds the records of a section (later ones of a code replace earlier
  // ones, records already held stay); the number stored.
  std::size_t load(std::string_view section);
  // The last load() could not decode its section and the registry is still
  // empty, so the file keeps the section.
  bool load_failed() const;

 private:
  std::vector<const WaveRecord*> others(std::string_view code) const;  // caller holds mu_

  mutable std::shared_mutex mu_;
  std::map<std::string, WaveRecord, std::less<>> waves_;
  bool load_failed_ = false;
};

}  // namespace cvbgp::api
