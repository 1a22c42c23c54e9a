/*
 * Holds what passes between those who ask for a push and the worker that makes it. Items enter
 * through schedule or queue, where a repeat replaces the waiting one, and leave through take_due
 * or unschedule. begin_tick tells the worker whether sync is on and whether a full pass is due.
 * The public methods take the mutex themselves, so none may be called with it held.
 */
#include "api/shared_objects/shared_sync_queue.hpp"

#include <algorithm>
#include <tuple>

#include "base/log.hpp"

namespace cvbgp::api {

void to_json(base::Json& j, const SharedSyncEvent& e) {
  j = {{"kind", e.kind},       {"name", e.name},       {"trigger", e.trigger}, {"at", base::time_json(e.at)},
       {"synced", e.synced},   {"changed", e.changed}, {"errors", e.errors}};
  if (!e.detail.empty()) j["detail"] = e.detail;
}

// The NUL keeps the two parts apart, so no kind and name can run together into another pair's key,
// and it makes the map order by kind, then name.
std::string SharedSyncQueue::key(std::string_view kind, std::string_view name) {
  std::string k(kind);
  k.push_back('\0');
  k.append(name);
  return k;
}

void SharedSyncQueue::schedule(std::string_view kind, std::string_view name) {
  std::chrono::seconds debounce{0};
  {
    // The lock ends with this block because queue() takes the same non-recursive mutex.
    std::lock_guard lock(mu_);
    if (!settings_.enabled) return;
    debounce = std::chrono::seconds(settings_.debounce_seconds);
  }
  // Each further edit restarts the wait: with a 45 s debounce, edits at 0 s and 30 s give one
  // push, due at 75 s.
  queue(kind, name, "edit", debounce);
}

void SharedSyncQueue::unschedule(std::string_view kind, std::string_view name) {
  std::lock_guard lock(mu_);
  pending_.erase(key(kind, name));
}

void SharedSyncQueue::queue(std::string_view kind, std::string_view name, std::string_view trigger,
                            std::chrono::seconds delay) {
  const auto due = clock_.wall() + delay;
  std::lock_guard lock(mu_);
  // Finds the waiting item or makes a new one, then overwrites it whole. A manual request with no
  // delay thus pulls a debounced edit forward.
  auto& item = pending_[key(kind, name)];
  item.kind = std::string(kind);
  item.name = std::string(name);
  item.trigger = std::string(trigger);
  item.due = due;
}

// Items leave the map before they are pushed, so an edit saved during a push queues a fresh item
// instead of merging into the one under way. The sort needs no lock, as `due` is local by then.
std::vector<SharedSyncItem> SharedSyncQueue::take_due() {
  const auto now = clock_.wall();
  std::vector<SharedSyncItem> due;
  {
    std::lock_guard lock(mu_);
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (it->second.due <= now) {
        due.push_back(std::move(it->second));
        it = pending_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Equal due times (a full pass) go lists first, then filters, each by name.
  std::ranges::sort(due, {}, [](const SharedSyncItem& i) { return std::tuple(i.due, i.kind != "list", i.name); });
  return due;
}

void SharedSyncQueue::record(SharedSyncEvent event) {
  std::lock_guard lock(mu_);
  events_.push_front(std::move(event));
  if (events_.size() > kKeptEvents) events_.resize(kKeptEvents);
}

void SharedSyncQueue::set_running(std::string running) {
  std::lock_guard lock(mu_);
  running_ = std::move(running);
}

SharedSyncSettings SharedSyncQueue::settings() const {
  std::lock_guard lock(mu_);
  return settings_;
}

SharedSyncSettings SharedSyncQueue::put_settings(SharedSyncSettings settings) {
  settings.clamp();
  const auto now = clock_.wall();
  std::lock_guard lock(mu_);
  const bool was_enabled = settings_.enabled;
  settings_ = settings;
  load_failed_ = false;  // the operator's settings replace a section that did not decode
  // begin_tick does not move the pass time while sync is off, so without this an old time, long
  // past, would start a full pass on the very next tick.
  if (settings_.enabled && !was_enabled) next_pass_ = now + kPassAfterSwitchOn;
  return settings_;
}

void SharedSyncQueue::arm_first_pass() {
  const auto now = clock_.wall();
  std::lock_guard lock(mu_);
  next_pass_ = now + kFirstPass;
}

SharedSyncQueue::Tick SharedSyncQueue::begin_tick() {
  const auto now = clock_.wall();
  std::lock_guard lock(mu_);
  Tick tick{.enabled = settings_.enabled};
  tick.pass_due = tick.enabled && now >= next_pass_;
  // Counts from now and not from the missed due time, so late passes do not pile up: at 60
  // minutes, a pass due at 12:00 but seen at 12:10 puts the next at 13:10. A changed interval
  // counts from the next pass on.
  if (tick.pass_due) next_pass_ = now + std::chrono::minutes(settings_.interval_minutes);
  return tick;
}

void SharedSyncQueue::mark_pass() {
  const auto now = clock_.wall();
  std::lock_guard lock(mu_);
  last_pass_ = now;
}

base::Json SharedSyncQueue::view() const {
  std::lock_guard lock(mu_);
  // Pointers into `pending_`, valid because the lock is held to the end of the method.
  std::vector<const SharedSyncItem*> items;
  items.reserve(pending_.size());
  for (const auto& [k, item] : pending_) items.push_back(&item);
  // The map yields filters before lists; the stable sort by name keeps that order where both have
  // the same name.
  std::ranges::stable_sort(items, {}, [](const SharedSyncItem* i) -> const std::string& { return i->name; });
  base::Json pending = base::Json::array();
  for (const auto* i : items)
    pending.push_back({{"kind", i->kind}, {"name", i->name}, {"trigger", i->trigger}, {"due", base::time_json(i->due)}});
  base::Json events = nullptr;
  if (!events_.empty()) {
    events = base::Json::array();
    for (const auto& e : events_) events.push_back(e);
  }
  base::Json out = {{"settings", settings_}, {"pending", std::move(pending)}, {"events", std::move(events)},
                    {"running", running_}};
  if (!base::is_zero(last_pass_)) out["last_pass"] = base::time_json(last_pass_);
  if (settings_.enabled) out["next_pass"] = base::time_json(next_pass_);
  return out;
}

std::string SharedSyncQueue::export_section() const {
  std::lock_guard lock(mu_);
  return base::Json(settings_).dump();
}

void SharedSyncQueue::load(std::string_view text) {
  if (text.empty()) return;
  // Decoded into a local, so a failure cannot leave `settings_` half changed. On success the
  // values are clamped: a stored interval of 1 minute becomes 5.
  SharedSyncSettings loaded;
  auto parsed = base::parse_json(text);
  auto decoded = parsed ? decode_json(*parsed, loaded) : base::Result<void>(std::unexpected(parsed.error()));
  std::lock_guard lock(mu_);
  if (!decoded) {
    load_failed_ = true;
    base::log::error("Failed to parse persisted shared-sync settings", {{"error", decoded.error()}});
    return;
  }
  load_failed_ = false;
  settings_ = loaded.clamp();
}

bool SharedSyncQueue::load_failed() const {
  std::lock_guard lock(mu_);
  return load_failed_;
}

}  // namespace cvbgp::api
