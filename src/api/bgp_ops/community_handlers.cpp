// The fixed standard community set and the catalogue of community groups.
// Changes to the catalogue rewrite the state file; a refused one does not.
#include "api/bgp_ops/policy_ops_routes.hpp"
#include "policy/community_store.hpp"
#include "policy/corvane_communities.hpp"

namespace cvbgp::api::bgp_ops {

namespace {

// What a create request may set. There is no member for entries, so a group made from it starts
// without them, and a range left out stays 0 to 0.
struct CommunityGroupBody {
  std::string id;
  std::string name;
  std::string description;
  std::uint16_t range_start = 0;
  std::uint16_t range_end = 0;
};

// Only id and name must be there; a field left out keeps its default above.
base::Result<void> decode_json(const base::Json& j, CommunityGroupBody& out) {
  return base::ObjectReader(j)
      .required("id", out.id)
      .required("name", out.name)
      .field("description", out.description)
      .field("range_start", out.range_start)
      .field("range_end", out.range_end)
      .finish();
}

// One entry to add. The group it goes to comes from the path, not from the body.
struct CommunityEntryBody {
  std::string name;
  std::string value;  // empty: the catalogue picks the group's next number
  std::string description;
};

// Only the name is required: leaving out `value` gives the empty text on which the catalogue picks
// a number.
base::Result<void> decode_json(const base::Json& j, CommunityEntryBody& out) {
  return base::ObjectReader(j)
      .required("name", out.name)
      .field("value", out.value)
      .field("description", out.description)
      .finish();
}

// The shape in which each fixed community is shown: the configured value and a text written in
// this file.
base::Json fixed_community(const std::string& value, const char* desc) {
  return base::Json{{"value", value}, {"desc", desc}};
}

}  // namespace

// Answers from the configured values alone; the catalogue's groups are not part of it. Keys and
// descriptions are literals here, so a community added to the configuration stays out of the
// answer until it gets a line below.
http::Response PolicyOpsRoutes::handle_list_communities(http::Request&) {
  const auto& c = deps_.communities;
  return http::json(base::Json{
      {"standard", base::Json{{"customer_route", fixed_community(c.customer_route, "Customer originated route")},
                              {"internal_route", fixed_community(c.internal_route, "Internal route")},
                              {"blackhole", fixed_community(c.blackhole, "Blackhole (discard traffic)")},
                              {"no_export", fixed_community(c.no_export, "Do not export")}}},
      {"location", base::Json{{"houston", fixed_community(c.loc_houston, "Originated in Houston")},
                              {"kansas_city", fixed_community(c.loc_kansas_city, "Originated in Kansas City")},
                              {"orlando", fixed_community(c.loc_orlando, "Originated in Orlando")},
                              {"los_angeles", fixed_community(c.loc_los_angeles, "Originated in Los Angeles")}}},
      {"action", base::Json{{"prepend_1x", fixed_community(c.prepend_once, "Prepend 1x to upstreams")},
                            {"prepend_2x", fixed_community(c.prepend_twice, "Prepend 2x to upstreams")},
                            {"prepend_3x", fixed_community(c.prepend_thrice, "Prepend 3x to upstreams")}}},
      {"selective", base::Json{{"no_cogent", fixed_community(c.no_cogent, "Don't export to Cogent")},
                               {"no_wholesale", fixed_community(c.no_wholesale, "Don't export to Wholesale")}}},
  });
}

// Reads the store on each request, so the answer follows the changes of the handlers below with no
// copy to refresh.
http::Response PolicyOpsRoutes::handle_list_community_groups(http::Request&) {
  return http::json(base::list_or_null(deps_.community_store.list_groups()));
}

// A body that does not decode is answered 400 before the store is touched; otherwise 201 with the
// group as built here.
http::Response PolicyOpsRoutes::handle_create_community_group(http::Request& req) {
  CommunityGroupBody body;
  if (auto r = req.bind_json(body); !r) return http::bad_request(r.error());
  // A group with this id is replaced whole, its entries gone, in its old place.
  policy::CommunityGroup group{.id = std::move(body.id),
                               .name = std::move(body.name),
                               .description = std::move(body.description),
                               .range_start = body.range_start,
                               .range_end = body.range_end};
  // Passed without a move, as the answer below still needs `group`.
  deps_.community_store.create_group(group);
  // Must follow the change of the store: a save made earlier would miss the new group.
  ctx_.changed();
  return http::json(http::Status::created, base::Json(group));
}

http::Response PolicyOpsRoutes::handle_delete_community_group(http::Request& req) {
  // An unknown id is no failure, and the file is rewritten all the same.
  deps_.community_store.delete_group(std::string(req.param("id")));
  // Deleting the same group twice therefore gives the same answer both times.
  ctx_.changed();
  return http::json(base::Json{{"status", "deleted"}});
}

// Adds an entry to the group named in the path. The store decides whether it is taken, and its
// refusal goes to the caller as a 400 with the store's own text.
http::Response PolicyOpsRoutes::handle_add_community_entry(http::Request& req) {
  CommunityEntryBody body;
  if (auto r = req.bind_json(body); !r) return http::bad_request(r.error());
  policy::CommunityEntry entry{
      .name = std::move(body.name), .value = std::move(body.value), .description = std::move(body.description)};
  auto added = deps_.community_store.add_entry(std::string(req.param("id")), std::move(entry));
  if (!added) return http::bad_request(added.error());
  ctx_.changed();
  // The store's entry, not the local one: that was moved from, and a number picked for an empty
  // value stands only in the returned one.
  return http::json(http::Status::created, base::Json(*added));
}

// Unlike the deletion of a group, this one can fail: what the store refuses is answered 400.
http::Response PolicyOpsRoutes::handle_remove_community_entry(http::Request& req) {
  auto removed = deps_.community_store.remove_entry(std::string(req.param("id")), std::string(req.param("entryId")));
  if (!removed) return http::bad_request(removed.error());
  ctx_.changed();
  return http::json(base::Json{{"status", "deleted"}});
}

}  // namespace cvbgp::api::bgp_ops
