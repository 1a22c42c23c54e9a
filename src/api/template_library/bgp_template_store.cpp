/*
 * Keeps a map from name to shared, unchanging records, so a reader may go on using a record after
 * it was replaced or removed. Costly work such as decoding, sorting and dumping is done outside
 * the lock. export_section and load carry the table to and from one JSON object keyed by name.
 */
#include "api/template_library/bgp_template_store.hpp"

#include <algorithm>
#include <mutex>

#include "base/log.hpp"

namespace cvbgp::api {

namespace {

// The members of a section, or the reason it does not decode; nothing is
// taken from a section with one bad member.
base::Result<std::vector<BGPTemplate>> decode_bgp_section(std::string_view section) {
  auto doc = base::parse_json(section);
  if (!doc) return base::fail(doc.error());
  if (!doc->is_object()) return base::fail("want a JSON object, not {}", base::json_type_name(*doc));
  std::vector<BGPTemplate> out;
  for (auto it = doc->begin(); it != doc->end(); ++it) {
    if (it.key().empty() || it.value().is_null()) continue;
    BGPTemplate t;
    if (auto r = decode_json(it.value(), t); !r) return base::fail(r.error().wrapf("key {:?}", it.key()));
    // The key wins over a "name" inside the member: {"A": {"name": "B"}} is held as "A".
    t.name = it.key();
    out.push_back(std::move(t));
  }
  return out;
}

}  // namespace

std::vector<BGPTemplateStore::Record> BGPTemplateStore::list() const {
  std::vector<Record> out;
  {
    std::shared_lock lock(mu_);
    out.reserve(templates_.size());
    for (const auto& [name, record] : templates_) out.push_back(record);
  }
  // Stable on the name order of the table.
  std::ranges::stable_sort(out, [](const Record& a, const Record& b) { return a->role < b->role; });
  return out;
}

BGPTemplateStore::Record BGPTemplateStore::get(const std::string& name) const {
  std::shared_lock lock(mu_);
  auto it = templates_.find(name);
  return it == templates_.end() ? nullptr : it->second;
}

BGPTemplateStore::Record BGPTemplateStore::put(BGPTemplate t) {
  t.updated_at = base::now();
  // Copied first, because the next line moves `t` away.
  auto name = t.name;
  Record stored = std::make_shared<const BGPTemplate>(std::move(t));
  std::unique_lock lock(mu_);
  templates_[name] = stored;
  load_failed_ = false;
  return stored;
}

bool BGPTemplateStore::remove(const std::string& name) {
  std::unique_lock lock(mu_);
  // An unknown name changes nothing, so load_failed_ keeps its value too.
  if (templates_.erase(name) == 0) return false;
  load_failed_ = false;
  return true;
}

std::string BGPTemplateStore::export_section() const {
  try {
    base::Json doc = base::Json::object();
    {
      std::shared_lock lock(mu_);
      // An empty table gives "" and not "{}"; load() takes "" as nothing stored, without parsing
      // it.
      if (templates_.empty()) return "";
      for (const auto& [name, record] : templates_) doc[name] = *record;
    }
    return doc.dump();
  } catch (const std::exception& e) {
    base::log::error("Failed to serialize BGP templates", {{"error", std::string_view(e.what())}});
    return "";
  }
}

std::size_t BGPTemplateStore::load(std::string_view section) {
  std::vector<BGPTemplate> members;
  bool failed = false;
  if (!section.empty()) {
    auto decoded = decode_bgp_section(section);
    if (decoded) {
      members = std::move(*decoded);
    } else {
      base::log::error("Failed to parse persisted BGP templates", {{"error", decoded.error()}});
      failed = true;
    }
  }
  std::unique_lock lock(mu_);
  load_failed_ = failed;
  // Merges into the table: a member replaces one of its name, the others stay, and `updated_at` is
  // not stamped as in put().
  for (auto& t : members) {
    auto name = t.name;
    templates_[name] = std::make_shared<const BGPTemplate>(std::move(t));
  }
  // On a new store both "" and an undecodable section end with 4 templates; only load_failed()
  // tells them apart.
  if (templates_.empty()) {
    for (auto& t : built_in_bgp_templates(base::now())) {
      auto name = t.name;
      templates_[name] = std::make_shared<const BGPTemplate>(std::move(t));
    }
  }
  return templates_.size();
}

bool BGPTemplateStore::load_failed() const {
  std::shared_lock lock(mu_);
  return load_failed_;
}

}  // namespace cvbgp::api
