// The deploy-template library. Records are never changed once stored: a
// write makes a new record and replaces the old one, so callers may keep and
// read what the store hands out while others write.
//
// Thread-safe: reads share the lock, writes take it alone, and the hash of a
// new content is computed before the lock is taken.
#pragma once

#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "api/template_library/deploy_template.hpp"

namespace cvbgp::api {

class TemplateStore {
 public:
  using Record = std::shared_ptr<const DeployTemplate>;

  // Every record, by name in byte order.
  std::vector<Record> list() const;
  // Null when no record has that name.
  Record get(const std::string& name) const;
  // Stores a new record for `name`, replacing any earlier one.
  Record put(const std::string& name, std::string content, std::string actor);
  // Whether a record was removed.
  bool remove(const std::string& name);

  // The "deploy_templates" state section; empty when there is nothing to write.
  std::string export_section() const;
  // Takes the records of a section as stored; the number stored.
  std::size_t load(std::string_view section);
  // The last load() met a section it could not decode, and no put or
  // remove has changed the library since.
  bool load_failed() const;

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, Record, std::less<>> by_name_;
  bool load_failed_ = false;
};

}  // namespace cvbgp::api
