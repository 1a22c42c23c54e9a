/*
 * Supplies the preset templates, the check of role names and the two directions of the JSON form.
 * to_json drops fields that are empty, zero or false, which are also the defaults of a new
 * BGPTemplate, so a dropped key and a default mean the same. The template store uses both
 * directions for its state section and takes the presets when its table is empty.
 */
#include "api/template_library/bgp_template.hpp"

namespace cvbgp::api {

// An exact match in lower case: "Peer" and the empty text are refused.
bool valid_bgp_template_role(std::string_view role) {
  return role == "customer" || role == "peer" || role == "upstream";
}

std::vector<BGPTemplate> built_in_bgp_templates(base::Time at) {
  // Sets what the four presets share; fields not set here or below keep their defaults and so stay
  // out of the JSON.
  auto preset = [at](std::string name, std::string role, std::string description) {
    BGPTemplate t;
    t.name = std::move(name);
    t.role = std::move(role);
    t.description = std::move(description);
    t.built_in = true;
    t.updated_at = at;
    return t;
  };
  auto customer_full = preset("Customer \u2014 Full Table", "customer",
                              "Standard BGP customer: full table out, /24+/48 import ceiling, bogons rejected.");
  customer_full.export_mode = "full";
  auto customer_default =
      preset("Customer \u2014 Default Route", "customer", "Customer taking a default route only (EXPORT-DEFAULT[-V6]).");
  customer_default.export_mode = "default";
  auto peer = preset("Peer \u2014 Settlement-Free", "peer",
                     "IX / settlement-free peer: PEER-EXPORT (our aggregates + customer cone), not re-advertised to "
                     "transit.");
  peer.export_mode = "peer";
  // Goes over pointers so that the templates themselves change, not copies. `upstream` is not in
  // the list: its lengths stay 0 and its JSON has no import_max_len keys.
  for (auto* t : {&customer_full, &customer_default, &peer}) {
    t->import_max_len_v4 = 24;
    t->import_max_len_v6 = 48;
  }
  auto upstream = preset("Upstream \u2014 Standard Transit", "upstream",
                         "Standard transit: export CORV/CORV6 + customer & internal routes, remove-private.");
  upstream.export_prefix_list_v4 = "CORV";
  upstream.export_prefix_list_v6 = "CORV6";
  upstream.export_communities = {"CUSTOMER_ROUTES", "INTERNAL_ROUTES"};
  // The braces copy the templates, so every field has to be set before this line.
  return {customer_full, customer_default, peer, upstream};
}

void to_json(base::Json& j, const BGPTemplate& t) {
  // Replaces whatever `j` held, so it has to come before the helpers add their keys. Name and role
  // are written even when empty.
  j = base::Json{{"name", t.name}, {"role", t.role}};
  auto text = [&j](const char* key, const std::string& v) {
    if (!v.empty()) j[key] = v;
  };
  auto list = [&j](const char* key, const std::vector<std::string>& v) {
    if (!v.empty()) j[key] = v;
  };
  auto length = [&j](const char* key, int v) {
    if (v != 0) j[key] = v;
  };
  text("description", t.description);
  if (t.built_in) j["built_in"] = true;
  text("export_mode", t.export_mode);
  length("import_max_len_v4", t.import_max_len_v4);
  length("import_max_len_v6", t.import_max_len_v6);
  list("import_prefixes_v4", t.import_prefixes_v4);
  list("import_prefixes_v6", t.import_prefixes_v6);
  text("as_set", t.as_set);
  text("export_prefix_list_v4", t.export_prefix_list_v4);
  text("export_prefix_list_v6", t.export_prefix_list_v6);
  list("export_communities", t.export_communities);
  j["updated_at"] = base::time_json(t.updated_at);
}

// The keys have to match those of to_json, or a field written to the state section would not come
// back from it.
base::Result<void> decode_json(const base::Json& j, BGPTemplate& out) {
  return base::ObjectReader(j)
      .field("name", out.name)
      .field("role", out.role)
      .field("description", out.description)
      .field("built_in", out.built_in)
      .field("export_mode", out.export_mode)
      .field("import_max_len_v4", out.import_max_len_v4)
      .field("import_max_len_v6", out.import_max_len_v6)
      .field("import_prefixes_v4", out.import_prefixes_v4)
      .field("import_prefixes_v6", out.import_prefixes_v6)
      .field("as_set", out.as_set)
      .field("export_prefix_list_v4", out.export_prefix_list_v4)
      .field("export_prefix_list_v6", out.export_prefix_list_v6)
      .field("export_communities", out.export_communities)
      .field("updated_at", out.updated_at)
      .finish();
}

}  // namespace cvbgp::api
