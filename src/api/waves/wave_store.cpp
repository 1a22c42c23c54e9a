/*
 * Keeps the wave records in memory, ordered by code, behind one shared mutex: reads share it and
 * changes take it alone. Callers receive copies, except that callbacks and allocators get direct
 * access for the length of the call. Nothing here writes to disk, so saving after a change is left
 * to the caller. load_failed_ remembers an unreadable section until the registry gets waves from
 * elsewhere.
 */
#include "api/waves/wave_store.hpp"

#include <mutex>

#include "api/fixed_tables.hpp"
#include "base/log.hpp"

namespace cvbgp::api {

std::optional<WaveRecord> WaveStore::get(std::string_view code) const {
  std::shared_lock lock(mu_);
  auto it = waves_.find(code);
  if (it == waves_.end()) return std::nullopt;
  return it->second;
}

std::vector<WaveRecord> WaveStore::list() const {
  std::shared_lock lock(mu_);
  std::vector<WaveRecord> out;
  out.reserve(waves_.size());
  for (const auto& [code, r] : waves_) out.push_back(r);
  return out;
}

void WaveStore::read(const std::function<void(const std::vector<const WaveRecord*>&)>& fn) const {
  std::shared_lock lock(mu_);
  // The callback runs under the shared lock: it must not call back into the store nor keep the
  // pointers.
  fn(others(""));
}

// Takes no lock itself; the caller must hold mu_ for as long as it uses the pointers.
std::vector<const WaveRecord*> WaveStore::others(std::string_view code) const {
  std::vector<const WaveRecord*> out;
  out.reserve(waves_.size());
  for (const auto& [c, r] : waves_)
    if (code.empty() || c != code) out.push_back(&r);
  return out;
}

base::Result<StoredWave> WaveStore::insert(controlplane::Wave w, const WaveAllocator& allocate, base::Time now) {
  std::unique_lock lock(mu_);
  if (waves_.contains(w.code)) return base::fail(err_wave_exists());
  // Choosing addresses and storing them happen under one exclusive lock, so two concurrent creates
  // cannot both see the same address as free. A failed allocation leaves the registry as it was.
  auto notes = allocate(w, others(w.code));
  if (!notes) return base::fail(notes.error());
  WaveRecord r{.wave = std::move(w), .updated_at = now};
  // Copied out first, because the record that holds the code is moved in the same call.
  auto code = r.wave.code;
  auto [it, inserted] = waves_.emplace(std::move(code), std::move(r));
  // Without this, deleting the last wave later would empty the registry and make load_failed()
  // report the old failure again.
  load_failed_ = false;
  return StoredWave{.record = it->second, .notes = std::move(*notes)};
}

std::optional<base::Result<StoredWave>> WaveStore::replace(controlplane::Wave w, const WaveAllocator& allocate,
                                                           base::Time now) {
  std::unique_lock lock(mu_);
  auto it = waves_.find(w.code);
  if (it == waves_.end()) return std::nullopt;
  // The wave itself is left out of the picture, so its current addresses do not count as taken by
  // another. The stored record is untouched until this succeeds; then only the definition and the
  // time change, and health and deploy log stay.
  auto notes = allocate(w, others(w.code));
  if (!notes) return base::Result<StoredWave>(base::fail(notes.error()));
  it->second.wave = std::move(w);
  it->second.updated_at = now;
  return base::Result<StoredWave>(StoredWave{.record = it->second, .notes = std::move(*notes)});
}

std::optional<std::pair<std::string, WaveRecord>> WaveStore::set_status(std::string_view code,
                                                                        const std::string& status, base::Time now) {
  std::unique_lock lock(mu_);
  auto it = waves_.find(code);
  if (it == waves_.end()) return std::nullopt;
  std::string old = std::exchange(it->second.wave.status, status);
  it->second.updated_at = now;
  return std::pair{std::move(old), it->second};
}

WaveRemoval WaveStore::remove(std::string_view code, std::string& status) {
  std::unique_lock lock(mu_);
  auto it = waves_.find(code);
  if (it == waves_.end()) return WaveRemoval::not_found;
  status = it->second.wave.status;
  // Planned and decommissioned waves can be removed. The status is handed out before this test
  // because the caller needs it for the refusal.
  if (status == "live" || status == "turning_up") return WaveRemoval::in_use;
  waves_.erase(it);
  return WaveRemoval::removed;
}

bool WaveStore::update(std::string_view code, const std::function<void(WaveRecord&)>& fn) {
  std::unique_lock lock(mu_);
  auto it = waves_.find(code);
  if (it == waves_.end()) return false;
  // Runs under the exclusive lock, so fn must not call the store.
  fn(it->second);
  return true;
}

bool WaveStore::set_health(std::string_view code, const WaveHealth& health) {
  // Leaves updated_at alone, unlike a deploy event: a probe result is not a change to the wave.
  return update(code, [&](WaveRecord& r) { r.health = health; });
}

bool WaveStore::append_deploy_event(std::string_view code, WaveDeployEvent event) {
  return update(code, [&](WaveRecord& r) {
    // Read before the event is moved into the log on the next line.
    r.updated_at = event.time;
    r.deploy_log.push_back(std::move(event));
    // Trims from the front, so the oldest go first: a log three over the limit loses its first
    // three entries.
    if (r.deploy_log.size() > kWaveDeployLogLimit)
      r.deploy_log.erase(r.deploy_log.begin(),
                         r.deploy_log.end() - static_cast<std::ptrdiff_t>(kWaveDeployLogLimit));
  });
}

std::vector<std::string> WaveStore::seed(const std::string& pop, const std::vector<controlplane::Wave>& waves,
                                         base::Time now) {
  std::vector<std::string> seeded;
  std::unique_lock lock(mu_);
  for (const auto& w : waves) {
    // The registry wins over the document, and as codes stored earlier in this loop count too, the
    // first of two equal codes is kept.
    if (w.code.empty() || waves_.contains(w.code)) continue;
    WaveRecord r{.wave = w, .seen_by = {{pop, now}}, .updated_at = now};
    waves_.emplace(w.code, std::move(r));
    seeded.push_back(w.code);
  }
  if (!seeded.empty()) load_failed_ = false;
  return seeded;
}

std::string WaveStore::export_section() const {
  try {
    base::Json doc = base::Json::array();
    {
      std::shared_lock lock(mu_);
      if (waves_.empty()) return "";
      for (const auto& [code, r] : waves_) doc.push_back(r);
    }
    // Needs no lock, as doc holds its own copy of the records.
    return doc.dump();
  } catch (const std::exception& e) {
    base::log::error("Failed to serialize wave registry", {{"error", std::string_view(e.what())}});
    return "";
  }
}

std::size_t WaveStore::load(std::string_view section) {
  if (section.empty()) return 0;
  std::vector<WaveRecord> records;
  auto doc = base::parse_json(section);
  base::Result<void> decoded = doc ? base::decode_json(*doc, records) : base::Result<void>(base::fail(doc.error()));
  // Decoding alone is not relied on to refuse a value of another type.
  if (decoded && !doc->is_array()) decoded = base::fail("want a JSON array, not {}", base::json_type_name(*doc));
  if (!decoded) {
    base::log::error("Failed to parse persisted wave registry", {{"error", decoded.error()}});
    std::unique_lock lock(mu_);
    // A bad section counts as a failed load only when there are no waves in memory.
    load_failed_ = waves_.empty();
    return 0;
  }
  std::map<std::string, WaveRecord, std::less<>> taken;
  for (auto& r : records) {
    if (r.wave.code.empty()) continue;
    auto code = r.wave.code;
    // Within the section the last of two equal codes wins, but below a wave already in the
    // registry wins. With W1 twice and W2 in the section, and W2 registered, the last W1 is stored
    // and the result is 1.
    taken.insert_or_assign(std::move(code), std::move(r));
  }
  std::unique_lock lock(mu_);
  load_failed_ = false;
  std::size_t stored = 0;
  for (auto& [code, r] : taken) {
    if (waves_.try_emplace(code, std::move(r)).second) ++stored;
  }
  return stored;
}

bool WaveStore::load_failed() const {
  std::shared_lock lock(mu_);
  // Any wave in the registry ends the failed state, even while the flag is set.
  return load_failed_ && waves_.empty();
}

}  // namespace cvbgp::api
