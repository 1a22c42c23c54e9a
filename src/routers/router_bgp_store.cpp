#include "routers/router_bgp_store.hpp"

#include <algorithm>
#include <mutex>
#include <utility>

#include "base/json.hpp"
#include "base/log.hpp"
#include "base/time.hpp"
#include "routerbgp/intent_json.hpp"

namespace cvbgp::routers {

std::optional<routerbgp::Intent> RouterBGPStore::get(std::string_view router_id) const {
  std::shared_lock lock(mu_);
  auto it = intents_.find(router_id);
  if (it == intents_.end()) return std::nullopt;
  return it->second;
}

base::Result<routerbgp::Intent> RouterBGPStore::mutate(std::string_view router_id, const Change& change) {
  std::unique_lock lock(mu_);
  routerbgp::Intent copy;
  // A plain value copy cannot fail, so a change never starts from an empty
  // intent when one is stored.
  if (auto it = intents_.find(router_id); it != intents_.end())
    copy = it->second;
  else
    copy.router_id = std::string(router_id);
  if (auto r = change(copy); !r) return base::fail(r.error());
  if (auto r = copy.validate(); !r) return base::fail(r.error());
  copy.updated_at = base::now();
  copy.sort_stable();
  auto [it, inserted] = intents_.insert_or_assign(std::string(router_id), std::move(copy));
  load_failed_ = false;
  return it->second;
}

void RouterBGPStore::clear_retired(std::string_view router_id) {
  std::unique_lock lock(mu_);
  auto it = intents_.find(router_id);
  if (it == intents_.end()) return;
  it->second.retired.reset();
  it->second.updated_at = base::now();
}

namespace {

void drop_retired_names(std::vector<std::string>& names, const std::vector<std::string>& applied) {
  std::erase_if(names, [&](const std::string& n) { return std::ranges::find(applied, n) != applied.end(); });
}

}  // namespace

void RouterBGPStore::remove_retired(std::string_view router_id, const routerbgp::RetiredSet& applied) {
  std::unique_lock lock(mu_);
  auto it = intents_.find(router_id);
  if (it == intents_.end()) return;
  auto& intent = it->second;
  intent.updated_at = base::now();
  if (!intent.retired) return;
  auto& r = *intent.retired;
  for (const auto& [group, addresses] : applied.neighbors) {
    auto g = r.neighbors.find(group);
    if (g == r.neighbors.end()) continue;
    drop_retired_names(g->second, addresses);
    if (g->second.empty()) r.neighbors.erase(g);
  }
  drop_retired_names(r.policies, applied.policies);
  drop_retired_names(r.prefix_lists, applied.prefix_lists);
  drop_retired_names(r.as_paths, applied.as_paths);
  drop_retired_names(r.discards, applied.discards);
  if (r.is_empty()) intent.retired.reset();
}

void RouterBGPStore::drop(std::string_view router_id) {
  std::unique_lock lock(mu_);
  if (auto it = intents_.find(router_id); it != intents_.end()) {
    intents_.erase(it);
    load_failed_ = false;
  }
}

std::string RouterBGPStore::export_section() const {
  std::shared_lock lock(mu_);
  if (intents_.empty()) return {};
  base::Json doc = base::Json::object();
  for (const auto& [id, intent] : intents_) doc[id] = intent;  // the map is ascending
  return doc.dump();
}

std::size_t RouterBGPStore::load(std::string_view text) {
  if (text.empty()) return 0;
  auto failed = [this](const base::Error& e) -> std::size_t {
    base::log::error("Failed to parse persisted router BGP intents", {{"error", e}});
    std::unique_lock lock(mu_);
    load_failed_ = true;
    return 0;
  };
  auto doc = base::parse_json(text);
  if (!doc) return failed(doc.error());
  if (!doc->is_object()) return failed(base::Error("router BGP intents: want an object of intents by router id"));
  std::map<std::string, routerbgp::Intent, std::less<>> taken;
  for (auto it = doc->begin(); it != doc->end(); ++it) {
    if (it.key().empty() || it.value().is_null()) continue;
    routerbgp::Intent intent;
    if (auto r = routerbgp::decode_json(it.value(), intent); !r) return failed(r.error().wrapf("router {:?}", it.key()));
    intent.router_id = it.key();
    taken.insert_or_assign(it.key(), std::move(intent));
  }
  std::unique_lock lock(mu_);
  load_failed_ = false;
  for (auto& [id, intent] : taken) intents_.insert_or_assign(id, std::move(intent));
  return taken.size();
}

bool RouterBGPStore::load_failed() const {
  std::shared_lock lock(mu_);
  return load_failed_;
}

}  // namespace cvbgp::routers
