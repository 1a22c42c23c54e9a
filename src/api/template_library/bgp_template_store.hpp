// The BGP policy templates, by name. Stored records are never changed, only
// replaced or removed.
//
// Thread-safe: reads share the lock, writes take it alone, each only for its
// own step.
#pragma once

#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "api/template_library/bgp_template.hpp"

namespace cvbgp::api {

class BGPTemplateStore {
 public:
  using Record = std::shared_ptr<const BGPTemplate>;

  // By role, then by name, each in byte order.
  std::vector<Record> list() const;
  // Null when no template has that name.
  Record get(const std::string& name) const;
  // Stamps `updated_at` with the current time and stores the template under
  // its name, replacing one of that name; the stored record.
  Record put(BGPTemplate t);
  // Whether a template was removed.
  bool remove(const std::string& name);

  // The "bgp_templates" state section; empty when there is nothing to write.
  std::string export_section() const;
  // Adds the members of a section (empty names and nulls skipped); seeds the
  // built-ins when the table is then empty. The number held afterwards.
  std::size_t load(std::string_view section);
  // The last load() met a section it could not decode, and no put or
  // remove has changed the table since.
  bool load_failed() const;

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, Record, std::less<>> templates_;
  bool load_failed_ = false;
};

}  // namespace cvbgp::api
