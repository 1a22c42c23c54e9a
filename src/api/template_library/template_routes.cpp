/*
 * Serves two template collections over HTTP: handlers read, store or remove records and turn the
 * outcome into a JSON answer or an error status. add_to() binds each handler to this object and to
 * a worker pool. Changes keep one order: check the input, write to the store, then call
 * ctx_.changed(), so a refused request neither alters a store nor signals a change.
 */
#include "api/template_library/template_routes.hpp"

#include "api/auth/actor_name.hpp"
#include "base/log.hpp"
#include "http/blocking.hpp"

namespace cvbgp::api {

namespace {

constexpr std::string_view kNoSuchTemplate = "template not found";

struct PutTemplateBody {
  std::string content;
};

base::Result<void> decode_json(const base::Json& j, PutTemplateBody& out) {
  return base::ObjectReader(j).field("content", out.content).finish();
}

}  // namespace

void TemplateRoutes::add_to(RouteTable& routes) {
  using http::Verb;
  // The stored closure holds `this` and a member pointer, which lets one helper register handlers
  // of either collection. Routes that pass no `options` get the default ones; only the
  // deploy-template PUT raises its body limit.
  auto add = [&](Access access, Verb verb, std::string_view path,
                 http::Response (TemplateRoutes::*handler)(http::Request&), http::RouteOptions options = {}) {
    // The verb alone picks the pool: anything but GET counts as a change. A GET handler that
    // blocks for long would hold up the quick reads.
    base::WorkerPool& on = verb == Verb::get ? ctx_.pool : ctx_.slow_pool;
    routes.add(access, verb, path,
               http::on_pool(on, [this, handler](http::Request& req) { return (this->*handler)(req); }), options);
  };
  // Both access classes share the same handlers and store, so a template saved through one is seen
  // through the other. A route added inside this loop is exposed to both.
  for (Access access : {Access::api, Access::deployer}) {
    add(access, Verb::get, "/templates", &TemplateRoutes::handle_list_templates);
    add(access, Verb::get, "/templates/:name", &TemplateRoutes::handle_get_template);
    add(access, Verb::put, "/templates/:name", &TemplateRoutes::handle_put_template, {.body_limit = kTemplateBodyLimit});
    add(access, Verb::delete_, "/templates/:name", &TemplateRoutes::handle_delete_template);
  }
  add(Access::api, Verb::get, "/bgp-templates", &TemplateRoutes::handle_list_bgp_templates);
  add(Access::api, Verb::get, "/bgp-templates/:name", &TemplateRoutes::handle_get_bgp_template);
  add(Access::api, Verb::put, "/bgp-templates/:name", &TemplateRoutes::handle_put_bgp_template);
  add(Access::api, Verb::delete_, "/bgp-templates/:name", &TemplateRoutes::handle_delete_bgp_template);
}

http::Response TemplateRoutes::handle_list_templates(http::Request&) {
  // Created as an array, so that an empty library is answered as [].
  base::Json list = base::Json::array();
  // Entries leave out the content, which can be large; a client fetches it by name. Unlike the
  // single-record answer, "updated_by" is present here even when it is empty.
  for (const auto& t : deps_.deploy_templates.list())
    list.push_back(base::Json{{"name", t->name},
                              {"sha256", t->sha256},
                              {"size", t->size},
                              {"updated_at", base::time_json(t->updated_at)},
                              {"updated_by", t->updated_by}});
  return http::json(list);
}

http::Response TemplateRoutes::handle_get_template(http::Request& req) {
  auto t = deps_.deploy_templates.get(std::string(req.param("name")));
  if (!t) return http::error(http::Status::not_found, kNoSuchTemplate);
  return http::json(base::Json(*t));
}

http::Response TemplateRoutes::handle_put_template(http::Request& req) {
  const std::string name(req.param("name"));
  // TemplateStore::load() skips records whose name fails this same check, so a name let through
  // here would be saved and then lost at the next load.
  if (!valid_template_name(name))
    return http::error(http::Status::bad_request, "template name must match [A-Za-z0-9][A-Za-z0-9._-]{0,63}");
  PutTemplateBody body;
  if (auto r = req.bind_json(body); !r) return http::bad_request(r.error());
  // Counts the bytes of the decoded string, whereas the route's body limit of 2097152 bytes
  // applies to the request with its JSON escapes. Content of exactly 262144 bytes is still
  // accepted.
  if (body.content.size() > kMaxTemplateContent)
    return http::error(http::Status::payload_too_large, "template content exceeds 256 KiB");
  auto actor = actor_name(req);
  // `content` is moved away here, so the log line and the answer below read the stored record;
  // `actor` is passed as a copy because the log line still needs it.
  auto stored = deps_.deploy_templates.put(name, std::move(body.content), actor);
  ctx_.changed();
  log::info("Template saved", {{"template", name}, {"by", actor}, {"size", stored->size}});
  return http::json(base::Json{
      {"name", stored->name}, {"sha256", stored->sha256}, {"updated_at", base::time_json(stored->updated_at)}});
}

http::Response TemplateRoutes::handle_delete_template(http::Request& req) {
  const std::string name(req.param("name"));
  // The removal itself tells whether the record existed. A separate lookup beforehand would let
  // two simultaneous deletes both report success.
  if (!deps_.deploy_templates.remove(name)) return http::error(http::Status::not_found, kNoSuchTemplate);
  ctx_.changed();
  log::info("Template deleted", {{"template", name}});
  return http::empty(http::Status::no_content);
}

http::Response TemplateRoutes::handle_list_bgp_templates(http::Request&) {
  base::Json list = base::Json::array();
  for (const auto& t : deps_.bgp_templates.list()) list.push_back(*t);
  return http::json(list);
}

http::Response TemplateRoutes::handle_get_bgp_template(http::Request& req) {
  auto t = deps_.bgp_templates.get(std::string(req.param("name")));
  if (!t) return http::error(http::Status::not_found, kNoSuchTemplate);
  return http::json(base::Json(*t));
}

http::Response TemplateRoutes::handle_put_bgp_template(http::Request& req) {
  BGPTemplate t;
  if (auto r = req.bind_json(t); !r) return http::bad_request(r.error());
  // Set after decoding, so that the name in the path replaces whatever name the body carried.
  t.name = std::string(req.param("name"));
  if (!valid_bgp_template_role(t.role))
    return http::error(http::Status::bad_request, "role must be customer, peer, or upstream");
  auto stored = deps_.bgp_templates.put(std::move(t));
  ctx_.changed();
  // Built from the record the store returned, since `t` has been moved from.
  return http::json(base::Json{{"status", "saved"}, {"template", *stored}});
}

http::Response TemplateRoutes::handle_delete_bgp_template(http::Request& req) {
  if (!deps_.bgp_templates.remove(std::string(req.param("name"))))
    return http::error(http::Status::not_found, kNoSuchTemplate);
  ctx_.changed();
  // Answers with a JSON body, where deleting a deploy template answers 204 without one.
  return http::json(base::Json{{"status", "deleted"}});
}

}  // namespace cvbgp::api
