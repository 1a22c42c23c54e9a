/*
 * Serves the customer API and the customer page. A change takes the customer's change lock, reads
 * the stored record, refuses it if the control plane owns it, writes the store, signals the change
 * and then pushes to the edges. The store is written before the push, so an edge failure does not
 * undo a change: it is reported in the answer's "edge_sync". The two sync handlers only push
 * stored records again and change nothing in the store.
 */
#include "api/customers/customer_routes.hpp"

#include <algorithm>
#include <functional>
#include <utility>

#include <fmt/format.h>

#include "api/console/console_page.hpp"
#include "api/console/page_data.hpp"
#include "api/customers/customer_answers.hpp"
#include "api/secret_body.hpp"
#include "base/ip.hpp"
#include "base/log.hpp"
#include "bgp/server.hpp"
#include "http/blocking.hpp"

namespace cvbgp::api {

namespace {

constexpr std::string_view kCustomerNotFound = "customer not found";
constexpr std::string_view kCreateControlPlane =
    "control-plane customers are created in Tavrin, not here (cp-* ids are reserved for the control-plane sync)";

// Only IP literals are stored: the addresses become the edges' peers and a
// path segment of their removal.
base::Result<void> check_neighbor_ips(const store::Customer& c) {
  // The first bad address ends the check and is named in the error; a customer without addresses
  // passes.
  for (const auto& ip : c.neighbor_ips)
    if (!base::IpAddress::parse(ip)) return base::fail("invalid neighbor IP {:?}", ip);
  return {};
}

// The body as a customer, and whether it named a password at all.
struct CustomerBody {
  store::Customer customer;
  // Tells a body without the key from one with an empty password; after binding, both leave the
  // same empty text in `customer`.
  bool has_password_key = false;
};

// Binds the body, then parses it a second time just to see whether the password key is there,
// which the bound customer cannot show. The address check comes last, so callers never get a
// customer with an address that does not parse.
base::Result<CustomerBody> read_customer_body(const http::Request& req) {
  CustomerBody out;
  if (auto bound = bind_secret_body(req, out.customer); !bound) return base::fail(bound.error());
  if (auto doc = base::parse_json(req.body()); doc && doc->is_object()) out.has_password_key = doc->contains("password");
  if (auto ok = check_neighbor_ips(out.customer); !ok) return base::fail(ok.error());
  return out;
}

// Starts from an array, so that no customers gives [] and not null.
base::Json customer_list_answer(const std::vector<CustomerRecord>& records) {
  base::Json list = base::Json::array();
  for (const auto& c : records) list.push_back(customer_answer(*c));
  return list;
}

}  // namespace

void CustomerRoutes::add_to(RouteTable& routes) {
  using http::Verb;
  using Handler = std::function<http::Response(http::Request&)>;
  // Every API route goes through here and so gets the slow pool and the longer answer deadline,
  // since a handler may wait on several edges. Capturing by reference is fine because `add` is
  // used only inside this function.
  auto add = [&](Verb verb, std::string_view path, Handler h) {
    routes.add(Access::api, verb, path, http::on_pool(ctx_.slow_pool, std::move(h)),
               {.answer_deadline = kCustomerAnswerDeadline});
  };
  add(Verb::get, "/customers", [this](http::Request& r) { return handle_list(r); });
  add(Verb::post, "/customers", [this](http::Request& r) { return handle_create(r); });
  add(Verb::post, "/customers/sync-all", [this](http::Request& r) { return handle_sync_all(r); });
  add(Verb::get, "/customers/:id", [this](http::Request& r) { return handle_get(r); });
  add(Verb::put, "/customers/:id", [this](http::Request& r) { return handle_update(r); });
  add(Verb::delete_, "/customers/:id", [this](http::Request& r) { return handle_delete(r); });
  add(Verb::post, "/customers/:id/prefixes", [this](http::Request& r) { return handle_add_prefix(r); });
  // The rest of the path: a prefix's "/" comes raw or as "%2F".
  add(Verb::delete_, "/customers/:id/prefixes/*prefix", [this](http::Request& r) { return handle_remove_prefix(r); });
  add(Verb::post, "/customers/:id/sync", [this](http::Request& r) { return handle_sync(r); });
  // The page itself asks no edge, so it is registered directly, without the pool.
  routes.add(Access::console, Verb::get, "/customers", [this](http::Request& r) { return handle_page(r); });
}

http::Response CustomerRoutes::handle_list(http::Request&) {
  return http::json(customer_list_answer(deps_.store.list()));
}

http::Response CustomerRoutes::handle_get(http::Request& req) {
  auto c = deps_.store.get(req.param("id"));
  if (!c) return http::error(http::Status::not_found, kCustomerNotFound);
  return http::json(customer_answer(*c));
}

http::Response CustomerRoutes::handle_create(http::Request& req) {
  auto body = read_customer_body(req);
  if (!body) return http::bad_request(body.error());
  store::Customer c = std::move(body->customer);
  // Judged on the body, before anything is locked or stored. The stored record of the same id is
  // checked separately below.
  if (c.is_control_plane()) return http::error(http::Status::conflict, kCreateControlPlane);

  const base::Time now = ctx_.clock.wall();
  // The id must be settled before the lock, which is taken by id. A generated one is "cust-" and
  // the wall clock in nanoseconds, such as cust-1700000000000000000.
  if (c.id.empty()) c.id = fmt::format("cust-{}", base::unix_nanos(now));
  // Kept in a local to the end of the handler, so that the read, the removal, the store and the
  // push of one customer are not mixed with another change of it.
  auto change = deps_.store.lock_changes(c.id);
  // A stored id is replaced, unless the control plane owns it; its old peers
  // leave the edges first, as an update's do.
  if (auto old = deps_.store.get(c.id)) {
    if (auto refused = reject_control_plane_edit(deps_.tavrin_console_url, *old)) return std::move(*refused);
    deps_.edges.remove_from_all_edges(*old);
  }
  // Both times are set anew, so replacing a stored customer also restarts its creation time; an
  // update keeps it.
  c.created_at = c.updated_at = now;
  // Defaults that only creation applies: a limit of 0, or none sent, becomes 100, and the customer
  // starts enabled whatever the body says.
  if (c.max_prefixes == 0) c.max_prefixes = 100;
  c.is_enabled = true;
  deps_.store.set(c);
  ctx_.changed();

  base::Json answer = {{"status", "created"}, {"customer", customer_answer(c)}};
  // The answer is 201 either way, because the customer is already stored. The event is sent only
  // when the push succeeded.
  if (auto pushed = deps_.edges.sync_to_all_edges(c); !pushed) {
    log::error("Failed to sync customer to edge", {{"error", pushed.error()}, {"customer", c.name}});
    answer["edge_sync"] = "failed: " + pushed.error().message();
  } else {
    ctx_.broadcast("customer.created", customer_answer(c));
    answer["edge_sync"] = "ok";
  }
  return http::json(http::Status::created, answer);
}

http::Response CustomerRoutes::handle_update(http::Request& req) {
  const std::string id(req.param("id"));
  // Locked before the read, so `old` is still the current record when it is removed from the edges
  // and replaced.
  auto change = deps_.store.lock_changes(id);
  auto old = deps_.store.get(id);
  if (!old) return http::error(http::Status::not_found, kCustomerNotFound);
  // Refused before the body is read, so a control-plane customer gets 409 even with a malformed
  // body.
  if (auto refused = reject_control_plane_edit(deps_.tavrin_console_url, *old)) return std::move(*refused);
  auto body = read_customer_body(req);
  if (!body) return http::bad_request(body.error());

  // The body as sent: no defaults. The password is write-only, so a body
  // without one keeps the stored one ("" clears it).
  store::Customer c = std::move(body->customer);
  // The path decides the id and the stored record the creation time; whatever the body says of
  // either is overwritten.
  c.id = id;
  c.created_at = old->created_at;
  c.updated_at = ctx_.clock.wall();
  if (!body->has_password_key) c.password = old->password;

  // Uses the old record, since the new one may no longer name the addresses that have to leave the
  // edges. The push below puts back those that stay.
  deps_.edges.remove_from_all_edges(*old);
  deps_.store.set(c);
  ctx_.changed();

  base::Json answer = {{"status", "updated"}, {"customer", customer_answer(c)}};
  if (auto pushed = deps_.edges.sync_to_all_edges(c); !pushed) {
    log::error("Failed to sync customer to edge", {{"error", pushed.error()}, {"customer", c.name}});
    answer["edge_sync"] = "failed: " + pushed.error().message();
  } else {
    ctx_.broadcast("customer.updated", customer_answer(c));
    answer["edge_sync"] = "ok";
  }
  return http::json(answer);
}

http::Response CustomerRoutes::handle_delete(http::Request& req) {
  const std::string id(req.param("id"));
  auto change = deps_.store.lock_changes(id);
  auto old = deps_.store.get(id);
  if (!old) return http::error(http::Status::not_found, kCustomerNotFound);
  if (auto refused = reject_control_plane_edit(deps_.tavrin_console_url, *old)) return std::move(*refused);
  // The edges go first, while the record that names the peers is still at hand. Their outcome is
  // not part of the answer: the customer is deleted from the store in any case.
  deps_.edges.remove_from_all_edges(*old);
  deps_.store.remove(id);
  ctx_.changed();
  ctx_.broadcast("customer.deleted", base::Json{{"id", id}});
  return http::json(base::Json{{"status", "deleted"}});
}

http::Response CustomerRoutes::handle_add_prefix(http::Request& req) {
  const std::string id(req.param("id"));
  auto change = deps_.store.lock_changes(id);
  auto old = deps_.store.get(id);
  if (!old) return http::error(http::Status::not_found, kCustomerNotFound);
  // Prefixes follow the same rule as the whole record: for a control-plane customer they are
  // read-only here.
  if (auto refused = reject_control_plane_edit(deps_.tavrin_console_url, *old)) return std::move(*refused);
  store::CustomerPrefix prefix;
  if (auto bound = req.bind_json(prefix); !bound) return http::bad_request(bound.error());
  if (prefix.prefix.empty()) return http::error(http::Status::bad_request, "prefix required");
  // Compares the text as written, so only an identical spelling counts as already authorized.
  if (std::ranges::any_of(old->prefixes, [&](const auto& p) { return p.prefix == prefix.prefix; }))
    return http::error(http::Status::conflict, "prefix already authorized");

  // Works on a copy and stores it whole, leaving the record `old` refers to as it was.
  store::Customer c = *old;
  c.prefixes.push_back(std::move(prefix));
  c.updated_at = ctx_.clock.wall();
  // The neighbor addresses stay the same, so unlike an update this needs no removal from the edges
  // before the push.
  deps_.store.set(c);
  ctx_.changed();

  // In the prefix answers an empty "edge_sync" means the push succeeded, and any other text is the
  // error; create and update say "ok" or "failed: ..." instead.
  std::string edge_sync;
  if (auto pushed = deps_.edges.sync_to_all_edges(c); !pushed) {
    log::error("Failed to sync prefix to edge", {{"error", pushed.error()}, {"customer", c.name}});
    edge_sync = pushed.error().message();
  }
  return http::json(http::Status::created,
                    base::Json{{"status", "added"}, {"prefixes", base::list_or_null(c.prefixes)}, {"edge_sync", edge_sync}});
}

http::Response CustomerRoutes::handle_remove_prefix(http::Request& req) {
  const std::string id(req.param("id"));
  // Copied from the path and matched below as plain text, so it must be spelled as it was stored.
  const std::string text(req.param("prefix"));
  auto change = deps_.store.lock_changes(id);
  auto old = deps_.store.get(id);
  if (!old) return http::error(http::Status::not_found, kCustomerNotFound);
  if (auto refused = reject_control_plane_edit(deps_.tavrin_console_url, *old)) return std::move(*refused);

  store::Customer c = *old;
  // Drops every entry with this text. A count of 0 ends in 404 before the store or the edges are
  // touched.
  const auto removed = std::erase_if(c.prefixes, [&](const auto& p) { return p.prefix == text; });
  if (removed == 0) return http::error(http::Status::not_found, "prefix not found");
  c.updated_at = ctx_.clock.wall();
  deps_.store.set(c);
  ctx_.changed();

  std::string edge_sync;
  // The prefix is already gone from the store by now, so a failed push still answers "removed",
  // with the error text beside it.
  if (auto pushed = deps_.edges.sync_to_all_edges(c); !pushed) edge_sync = pushed.error().message();
  return http::json(
      base::Json{{"status", "removed"}, {"prefixes", base::list_or_null(c.prefixes)}, {"edge_sync", edge_sync}});
}

// Pushes the stored record again without changing it, so there is no change lock and no refusal:
// control-plane customers can be synced here too. As the push is all that was asked for, its
// failure is the answer, a 502.
http::Response CustomerRoutes::handle_sync(http::Request& req) {
  auto c = deps_.store.get(req.param("id"));
  if (!c) return http::error(http::Status::not_found, kCustomerNotFound);
  if (auto pushed = deps_.edges.sync_scoped(*c); !pushed) return http::error(http::Status::bad_gateway, pushed.error());
  return http::json(base::Json{{"status", "synced"}});
}

http::Response CustomerRoutes::handle_sync_all(http::Request&) {
  // The list is taken once, so "total" counts the customers as they were at the start.
  const auto customers = deps_.store.list();
  int synced = 0, failed = 0;
  for (const auto& c : customers) {
    // A failure is logged and counted, and the loop goes on. With five customers of which two
    // fail, the answer is synced 3, failed 2, total 5, still with status 200.
    if (auto pushed = deps_.edges.sync_scoped(*c); !pushed) {
      log::error("Sync failed", {{"error", pushed.error()}, {"customer", c->name}});
      ++failed;
    } else {
      ++synced;
    }
  }
  return http::json(base::Json{{"synced", synced}, {"failed", failed}, {"total", customers.size()}});
}

http::Response CustomerRoutes::handle_page(http::Request& req) {
  const console::PageFrame frame{.version = deps_.version, .asn = deps_.bgp.local_asn()};
  // The page gets only the console address as its own key; the customers themselves are not part
  // of its data.
  base::Json keys = {{"tavrinConsoleURL", deps_.tavrin_console_url}};
  return console::console_page(deps_.templates, http::Status::ok, "customers.html",
                               console::page_data(req, "Customer Management", frame, keys));
}

}  // namespace cvbgp::api
