#include "store/state_file.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "base/log.hpp"

namespace cvbgp::store {

void StateFile::add(std::unique_ptr<StateSection> section) {
  const auto key = section->key();
  // A wiring mistake, seen at the first start of a build.
  if (!is_state_key(key)) throw std::logic_error("state section " + std::string(key) + " is not in the document");
  if (std::ranges::any_of(sections_, [&](const auto& s) { return s->key() == key; }))
    throw std::logic_error("state section " + std::string(key) + " registered twice");
  sections_.push_back(std::move(section));
}

bool StateFile::load() {
  // Every list section decodes here, before any store sees one of them.
  auto loaded = file_.load();
  if (!loaded) {
    // The file store has moved the unreadable file aside, so the next save
    // cannot overwrite it; the stores keep their seeded contents.
    base::log::error("Failed to load state", {{"error", loaded.error()}});
    return false;
  }
  std::lock_guard lock(save_mu_);
  carried_ = std::move(*loaded);
  for (const auto key : state_load_order()) {
    auto it = std::ranges::find_if(sections_, [&](const auto& s) { return s->key() == key; });
    if (it == sections_.end()) continue;
    auto& section = **it;
    auto raw = section_json(carried_, key);
    if (!raw) continue;  // only for a key outside the document, which add() refuses
    section.import_json(*raw);
    // What a store took is saved from the store; a section it could not
    // parse stays here to be written back.
    if (!section.load_failed()) (void)set_section_json(carried_, key, RawJson());
  }
  return true;
}

base::Result<void> StateFile::write() {
  State doc = carried_;
  for (const auto& section : sections_) {
    if (section->load_failed()) continue;
    auto raw = section->export_json();
    if (!raw) return base::fail(raw.error());
    if (auto r = set_section_json(doc, section->key(), *raw); !r) return r;
  }
  return file_.save(doc);
}

void StateFile::save() {
  std::lock_guard lock(save_mu_);
  if (auto saved = write(); !saved) base::log::error("Failed to save state", {{"error", saved.error()}});
}

}  // namespace cvbgp::store
