/*
 * Serves the deployment routes: it creates, lists, tests and deletes the engine's deployments and
 * starts the run that installs an edge. Handlers translate between HTTP and deploy::Engine, which
 * holds the records. A run is prepared in the request, where the Host header is at hand, and then
 * handed to the engine with two callbacks: one writes the edge's configuration once the target's
 * values are known, the other registers the finished edge.
 */
#include "api/deploy/deploy_routes.hpp"

#include <filesystem>
#include <system_error>

#include "api/deploy/deployment_answer.hpp"
#include "api/deploy/edge_config_yaml.hpp"
#include "api/deploy/edge_registration.hpp"
#include "base/log.hpp"
#include "bgp/server.hpp"
#include "deploy/install_command.hpp"
#include "http/blocking.hpp"

namespace cvbgp::api {
namespace {

// Long enough for a 20 s dial and the fact probe; the listener's own write
// time-out would drop the answer after 30 s.
constexpr auto kTestAnswerDeadline = std::chrono::minutes(3);

// Port 0 and an empty user or location mean the caller left them out; they reach the engine like
// that.
struct CreateDeploymentRequest {
  std::string name;
  std::string short_name;
  std::string location;
  std::string host;
  std::int64_t port = 0;
  std::string user;
};

base::Result<void> decode_json(const base::Json& j, CreateDeploymentRequest& out) {
  return base::ObjectReader(j)
      .required("name", out.name)
      .required("short_name", out.short_name)
      .field("location", out.location)
      .required("host", out.host)
      .field("port", out.port)
      .field("user", out.user)
      .finish();
}

// List, create and get answer with this shape; the test route shows the deployment without an
// install command.
base::Json deploy_record_answer(const deploy::Deployment& d) {
  return base::Json{{"deployment", deployment_answer(d)}, {"install_command", deploy::install_command(d)}};
}

// Refusals of the caller's own values, not of the central.
bool deploy_input_error(const base::Error& e) {
  // Matched by the exact message text: an engine error worded differently is answered with 500
  // instead of 400.
  return e.message() == "invalid user" || e.message() == "invalid short name" || e.message() == "invalid port";
}

std::string deploy_trimmed(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  auto first = s.find_first_not_of(kSpace);
  // Text of blanks alone gives an empty string; without this return, substr would throw on npos.
  // For " rr1 " first is 1 and last is 3, so three characters are kept.
  if (first == std::string_view::npos) return {};
  auto last = s.find_last_not_of(kSpace);
  return std::string(s.substr(first, last - first + 1));
}

}  // namespace

std::string deploy_central_rr(std::string_view router_id, std::string_view host_header) {
  if (!router_id.empty()) return std::string(router_id);
  if (!host_header.empty() && host_header.front() == '[') {
    auto close = host_header.find(']');
    // For "[::1]:80" the bracket closes at 4, so three characters from position 1 give "::1".
    // Without a closing bracket the cut at the first colon below applies.
    if (close != std::string_view::npos) return std::string(host_header.substr(1, close - 1));
  }
  // "rr1:8080" gives "rr1"; with no colon, find returns npos and the whole header is kept.
  return std::string(host_header.substr(0, host_header.find(':')));
}

void DeployRoutes::add_to(RouteTable& routes) {
  using http::Verb;
  // Wraps a member function so that it runs on the given pool. A handler that waits for SSH or a
  // save belongs on slow_pool, where it does not hold up the plain reads.
  auto add = [&](Verb verb, std::string_view path, base::WorkerPool& pool,
                 http::Response (DeployRoutes::*handler)(http::Request&), http::RouteOptions options = {}) {
    routes.add(Access::api, verb, path,
               http::on_pool(pool, [this, handler](http::Request& req) { return (this->*handler)(req); }), options);
  };
  add(Verb::get, "/deploy", area_.pool, &DeployRoutes::handle_list_deployments);
  add(Verb::post, "/deploy", area_.slow_pool, &DeployRoutes::handle_create_deployment);
  add(Verb::get, "/deploy/:id", area_.pool, &DeployRoutes::handle_get_deployment);
  add(Verb::delete_, "/deploy/:id", area_.slow_pool, &DeployRoutes::handle_delete_deployment);
  add(Verb::post, "/deploy/:id/test", area_.slow_pool, &DeployRoutes::handle_test_deployment,
      http::RouteOptions{.answer_deadline = kTestAnswerDeadline});
  // Needs no longer answer deadline: the handler answers once the engine has accepted the run, not
  // when the run ends.
  add(Verb::post, "/deploy/:id/run", area_.slow_pool, &DeployRoutes::handle_run_deployment);
}

std::string DeployRoutes::deploy_binary_path() const {
  std::error_code ec;
  // The error_code overload does not throw, so a path that cannot be checked counts as absent and
  // the running executable is used.
  if (!deps_.binary_file.empty() && std::filesystem::is_regular_file(deps_.binary_file, ec)) return deps_.binary_file;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : self.string();
}

http::Response DeployRoutes::handle_list_deployments(http::Request&) {
  base::Json list = base::Json::array();
  for (const auto& d : deps_.engine.list()) list.push_back(deploy_record_answer(d));
  return http::json(list);
}

http::Response DeployRoutes::handle_create_deployment(http::Request& req) {
  CreateDeploymentRequest body;
  if (auto r = req.bind_json(body); !r) return http::bad_request(r.error());
  // Trimmed after binding, so a host of blanks passes the required check and reaches the engine as
  // an empty string. The other values are passed on as sent.
  body.host = deploy_trimmed(body.host);
  auto d = deps_.engine.new_deployment(body.name, body.short_name, body.location, body.host, body.port, body.user);
  if (!d) {
    return http::error(deploy_input_error(d.error()) ? http::Status::bad_request : http::Status::internal_server_error,
                       d.error());
  }
  base::log::info("Deployment created, deploy key generated", {{"host", d->host}, {"pop", d->short_name}, {"id", d->id}});
  return http::json(http::Status::created, deploy_record_answer(*d));
}

http::Response DeployRoutes::handle_get_deployment(http::Request& req) {
  auto d = deps_.engine.get(std::string(req.param("id")));
  if (!d) return http::error(http::Status::not_found, "deployment not found");
  return http::json(deploy_record_answer(*d));
}

http::Response DeployRoutes::handle_delete_deployment(http::Request& req) {
  // When nothing was removed, the handler returns here and changed() is not called.
  if (!deps_.engine.remove(std::string(req.param("id"))))
    return http::error(http::Status::not_found, "deployment not found");
  area_.changed();
  return http::json(base::Json{{"status", "deleted"}});
}

http::Response DeployRoutes::handle_test_deployment(http::Request& req) {
  const std::string id(req.param("id"));
  auto facts = deps_.engine.test(id);
  // There is no separate 404: whatever test() fails with becomes a 502 with its message and
  // reachable set to false.
  if (!facts)
    return http::json(http::Status::bad_gateway, base::Json{{"error", facts.error().message()}, {"reachable", false}});
  base::Json answer{{"deployment", nullptr}, {"facts", *facts}, {"reachable", true}};
  // Read after the test, so the answer shows the record as it is now. If it was deleted in the
  // meantime, "deployment" stays null while the facts are still returned.
  if (auto d = deps_.engine.get(id)) answer["deployment"] = deployment_answer(*d);
  return http::json(answer);
}

http::Response DeployRoutes::handle_run_deployment(http::Request& req) {
  const std::string id(req.param("id"));
  auto d = deps_.engine.get(id);
  if (!d) return http::error(http::Status::not_found, "deployment not found");
  auto binary = deploy_binary_path();
  // Checked before the run starts, so a central without a binary answers at once and no run is
  // begun.
  if (binary.empty())
    return http::error(http::Status::internal_server_error, "no deployable cv-bgp binary found on the central host");

  const auto cfg = deps_.bgp.config();
  // Holds what is known now, copied by value because the request and its Host header are gone when
  // the run asks for the text. The target's address, BGP port and directory are filled in later.
  EdgeConfigInput edge_in{.local_asn = cfg.asn,
                       .name = d->name,
                       .short_name = d->short_name,
                       .location = d->location,
                       .central_rr = deploy_central_rr(cfg.router_id, req.header("Host")),
                       .secret = d->secret,
                       .channel_url = deps_.channel_url};
  deploy::RunConfig run{
      .config_yaml =
          [edge_in](const std::string& primary_ip, std::int64_t bgp_port, const std::string& install_dir) {
            // The captured copy is const in this lambda, so the target's values go into a fresh
            // copy and a repeated call starts from the same base.
            auto in = edge_in;
            in.primary_ip = primary_ip;
            in.bgp_port = bgp_port;
            in.install_dir = install_dir;
            return edge_config_yaml(in);
          },
      .binary_path = binary};
  // The run outlives the request that started it, and these routes.
  auto on_deployed = [&registry = deps_.registry, &engine = deps_.engine](const deploy::Deployment& done) {
    // Uses the record the run hands over, not `d` from above, which was read before the run
    // started.
    register_deployed_edge(registry, engine, done);
  };
  // The background context keeps the run independent of the request. Any refusal by start()
  // answers 409.
  auto started = deps_.engine.start(base::Context::background(), id, std::move(run), std::move(on_deployed));
  if (!started) return http::error(http::Status::conflict, started.error());
  return http::json(http::Status::accepted, base::Json{{"status", "deploying"}});
}

}  // namespace cvbgp::api
