// One prefix added to or removed from a router's prefix list with commit
// confirmed; lists that originate also get (or lose) a discard route so BGP
// has something to advertise. The change is left pending for the operator.
#include <fmt/format.h>

#include "api/routers/router_change_inputs.hpp"
#include "api/routers/router_routes.hpp"
#include "api/routers/router_write_guard.hpp"
#include "base/ip.hpp"
#include "http/blocking.hpp"
#include "junos/quoting.hpp"

namespace cvbgp::api {

namespace {

// Body of the POST route; DELETE takes the same values from the query. An unset `originate` leaves
// the choice to should_originate, which is why it is optional and not a plain false.
struct PrefixEntryRequest {
  std::string list;
  std::string prefix;
  std::int64_t minutes = 0;
  std::optional<bool> originate;
};

base::Result<void> decode_json(const base::Json& j, PrefixEntryRequest& r) {
  return base::ObjectReader(j)
      .required("list", r.list)
      .required("prefix", r.prefix)
      .field("minutes", r.minutes)
      .field("originate", r.originate)
      .finish();
}

// Sent as written: the operator's own spelling is what later reads match.
base::Result<void> check_entry_prefix(std::string_view prefix) {
  // The prefix goes into a Junos command unquoted, so only characters found in addresses may pass:
  // a space, quote or line feed is refused before parsing. The parse then rejects text such as
  // "1/2/3" that has the right characters but is no prefix.
  bool plain = prefix.find_first_not_of("0123456789abcdefABCDEF.:/") == std::string_view::npos;
  if (!plain || !base::Prefix::parse_or_host(prefix))
    return base::fail("invalid prefix \"{}\": must be an IPv4 or IPv6 prefix or address", prefix);
  return {};
}

// Must pass before any command is built from these values. The first failing check supplies the
// answer's text.
base::Result<void> check_prefix_entry(std::string_view list, std::string_view prefix, std::int64_t minutes) {
  if (auto ok = junos::check_name("prefix-list", list); !ok) return std::unexpected(ok.error());
  if (auto ok = check_entry_prefix(prefix); !ok) return ok;
  return check_confirm_minutes(minutes);
}

std::string discard_route_path(std::string_view prefix) {
  return prefix.find(':') != std::string_view::npos
             ? fmt::format("routing-options rib inet6.0 static route {}", prefix)
             : fmt::format("routing-options static route {}", prefix);
}

}  // namespace

// Decides whether a list entry comes with a discard route. The request's own flag wins, then the
// router's intent for that list, then the list's name. Adding and removing both ask here, so they
// follow the same rule.
bool RouterRoutes::should_originate(std::string_view router_id, std::string_view list, std::optional<bool> flag) const {
  if (flag) return *flag;
  // Both the callback and its answer may be empty; either way the decision falls to the name.
  if (intent_advertise_)
    if (auto advertise = intent_advertise_(router_id, list)) return *advertise;
  return list == "CORV" || list == "CORV6";
}

// Puts POST and DELETE on one path. Each handler checks its input and builds the commands, then
// hands them to the shared `apply`, which does the commit and shapes the answer.
void RouterRoutes::add_prefix_entry_routes(RouteTable& routes) {
  using http::Verb;
  const http::RouteOptions slow{.answer_deadline = kRouterAnswerDeadline};
  auto guarded = [&](Verb verb, std::function<http::Response(http::Request&)> h) {
    routes.add_guarded(api::Access::api, verb, "/routers/:id/prefix-entry", std::string(kRouterWriteGuard),
                       router_write_guard(write_keys_), on_router_pool(ctx_.router_pool, std::move(h)), slow);
  };
  // Commit confirmed of `commands`; `flag_key` names the answer's route flag.
  auto apply = [this](http::Request& req, const std::vector<std::string>& commands, std::int64_t minutes,
                      std::string_view flag_key, bool flag) {
    return with_router(req.param("id"), [&](junos::MX204& client, const store::Router& r) {
      // The cast to int loses nothing, since both handlers have already limited the minutes to
      // 65535.
      auto done = d_.changes.apply(r.id, client, commands, static_cast<int>(minutes), false);
      if (!done.reply.ok())
        return http::json(
            http::Status::bad_gateway,
            base::Json{{"error", done.reply.error->message()}, {"output", done.reply.output}, {"commands", commands}});
      return http::json(base::Json{
          {"status", "applied"}, {"output", done.reply.output}, {std::string(flag_key), flag}, {"commands", commands}});
    });
  };

  // `apply` is captured by copy because the handler runs long after this method has returned.
  guarded(Verb::post, [this, apply](http::Request& req) {
    PrefixEntryRequest body;
    if (auto b = req.bind_json(body); !b) return http::bad_request(b.error());
    if (auto ok = check_prefix_entry(body.list, body.prefix, body.minutes); !ok) return http::bad_request(ok.error());
    const bool originate = should_originate(req.param("id"), body.list, body.originate);
    // The list entry and its route go into one command list, so they are committed together and
    // also roll back together if not confirmed.
    std::vector<std::string> commands{fmt::format("set policy-options prefix-list {} {}", body.list, body.prefix)};
    if (originate) commands.push_back(fmt::format("set {} discard", discard_route_path(body.prefix)));
    return apply(req, commands, body.minutes, "originated", originate);
  });

  guarded(Verb::delete_, [this, apply](http::Request& req) {
    auto list = req.query("list").value_or("");
    auto prefix = req.query("prefix").value_or("");
    // An absent value means 5 minutes here, whereas a POST without minutes sends 0, the default
    // window.
    const auto minutes = router_query_int(req, "minutes", "5");
    if (list.empty() || prefix.empty())
      return http::error(http::Status::bad_request, "list and prefix query params required");
    if (auto ok = check_prefix_entry(list, prefix, minutes); !ok) return http::bad_request(ok.error());
    std::optional<bool> flag;
    // Any non-empty text other than "true" or "1" is an explicit no, so originate=yes reads as
    // false. Absent or empty text leaves the flag unset for should_originate.
    if (auto text = req.query("originate"); text && !text->empty()) flag = *text == "true" || *text == "1";
    const bool withdraw = should_originate(req.param("id"), list, flag);
    std::vector<std::string> commands{fmt::format("delete policy-options prefix-list {} {}", list, prefix)};
    // Deletes the whole static route statement, not just its discard option.
    if (withdraw) commands.push_back(fmt::format("delete {}", discard_route_path(prefix)));
    return apply(req, commands, minutes, "withdrew_route", withdraw);
  });
}

}  // namespace cvbgp::api
