// A BGP policy template: the export and import presets that the console
// copies into a new customer, peer or upstream neighbour.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "base/time.hpp"

namespace cvbgp::api {

struct BGPTemplate {
  std::string name;
  std::string role;  // "customer", "peer" or "upstream"
  std::string description;
  bool built_in = false;
  std::string export_mode;
  int import_max_len_v4 = 0;
  int import_max_len_v6 = 0;
  std::vector<std::string> import_prefixes_v4;
  std::vector<std::string> import_prefixes_v6;
  std::string as_set;
  std::string export_prefix_list_v4;
  std::string export_prefix_list_v6;
  std::vector<std::string> export_communities;
  base::Time updated_at = base::zero_time();

  friend bool operator==(const BGPTemplate&, const BGPTemplate&) = default;
};

bool valid_bgp_template_role(std::string_view role);

// The four templates offered when none are stored, `updated_at` set to `at`.
std::vector<BGPTemplate> built_in_bgp_templates(base::Time at);

// Empty texts and lists, zero lengths and a false `built_in` are left out.
void to_json(base::Json& j, const BGPTemplate& t);
base::Result<void> decode_json(const base::Json& j, BGPTemplate& out);

}  // namespace cvbgp::api
