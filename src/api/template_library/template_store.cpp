/*
 * Keeps the library in a map of shared read-only records and converts it to and from a JSON array
 * for the state file. Slow work, such as hashing, parsing and serializing, happens outside the
 * lock. A load that cannot be decoded sets load_failed_, and the next successful put, remove or
 * load clears it.
 */
#include "api/template_library/template_store.hpp"

#include <mutex>

#include "base/log.hpp"
#include "crypto/digest.hpp"

namespace cvbgp::api {

std::vector<TemplateStore::Record> TemplateStore::list() const {
  std::shared_lock lock(mu_);
  std::vector<Record> out;
  out.reserve(by_name_.size());
  for (const auto& [name, record] : by_name_) out.push_back(record);
  return out;
}

TemplateStore::Record TemplateStore::get(const std::string& name) const {
  std::shared_lock lock(mu_);
  auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : it->second;
}

TemplateStore::Record TemplateStore::put(const std::string& name, std::string content, std::string actor) {
  auto record = std::make_shared<DeployTemplate>();
  record->name = name;
  // Hash and size have to be taken before `content` is moved into the record.
  record->sha256 = crypto::sha256_hex(content);
  record->size = static_cast<std::int64_t>(content.size());
  record->content = std::move(content);
  record->updated_at = base::now();
  record->updated_by = std::move(actor);
  // Converts to a pointer to const and empties `record`, so no writable pointer to the stored
  // template remains.
  Record stored = std::move(record);
  std::unique_lock lock(mu_);
  by_name_[name] = stored;
  load_failed_ = false;
  return stored;
}

bool TemplateStore::remove(const std::string& name) {
  std::unique_lock lock(mu_);
  // Removing an unknown name changes nothing, so load_failed_ keeps its value.
  if (by_name_.erase(name) == 0) return false;
  load_failed_ = false;
  return true;
}

std::string TemplateStore::export_section() const {
  // list() copies the pointers under the lock; the records cannot change, so serializing them
  // needs no lock.
  auto records = list();
  if (records.empty()) return "";
  try {
    base::Json doc = base::Json::array();
    for (const auto& r : records) doc.push_back(*r);
    return doc.dump();
  } catch (const std::exception& e) {
    base::log::error("Failed to serialize templates", {{"error", std::string_view(e.what())}});
    return "";
  }
}

std::size_t TemplateStore::load(std::string_view section) {
  if (section.empty()) return 0;
  auto doc = base::parse_json(section);
  // A null entry decodes as a record without a name and is skipped below.
  std::vector<DeployTemplate> decoded;
  base::Result<void> read = doc ? base::decode_json(*doc, decoded) : base::Result<void>(base::fail(doc.error()));
  if (!read) {
    base::log::error("Failed to parse persisted templates", {{"error", read.error()}});
    std::unique_lock lock(mu_);
    // Records already in the map stay as they are.
    load_failed_ = true;
    return 0;
  }
  std::size_t stored = 0;
  std::unique_lock lock(mu_);
  load_failed_ = false;
  // Merges into the map: an entry replaces the record of the same name and leaves the others. Hash
  // and size are taken from the section, not computed again.
  for (auto& t : decoded) {
    if (!valid_template_name(t.name)) continue;
    // The right side of an assignment is evaluated first, so indexing with `t.name` itself would
    // use a string already moved from.
    auto name = t.name;
    by_name_[name] = std::make_shared<const DeployTemplate>(std::move(t));
    ++stored;
  }
  return stored;
}

bool TemplateStore::load_failed() const {
  std::shared_lock lock(mu_);
  return load_failed_;
}

}  // namespace cvbgp::api
