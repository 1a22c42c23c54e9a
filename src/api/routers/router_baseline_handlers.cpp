// The create-only edge baseline of a router: preview and apply. Nothing is
// stored; the operator keeps an applied baseline with confirm-commit.
#include <cctype>

#include <fmt/format.h>

#include "api/routers/router_live_text.hpp"
#include "api/routers/router_routes.hpp"
#include "api/routers/router_sync_routes.hpp"
#include "base/ip.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "routerbgp/baseline.hpp"

namespace cvbgp::api {

namespace {

constexpr std::string_view kBaselinePreviewNote =
    "create-only edge baseline (BLOCK-BOGON, EXPORT-*, communities, BOGON-LIST, CORV/CORV6, UPSTREAM/CUSTOMERS "
    "shells); safe to apply commit-confirmed and re-run";

// '\r', '\v' and '\f' do not split here; split_csv trims them from the ends of each piece instead,
// so a "\r\n" line end still leaves a bare entry.
bool baseline_separator(char c) { return c == ',' || c == ' ' || c == '\t' || c == '\n'; }

// An empty list is answered as null, not as [].
base::Json baseline_strings_or_null(const std::vector<std::string>& v) {
  return v.empty() ? base::Json(nullptr) : base::Json(v);
}

// The entries reach the router as written: each must be a plain prefix of
// the list's family, IPv4 for CORV and IPv6 for CORV6.
base::Result<void> check_baseline_prefixes(std::string_view list, base::Family family,
                                           const std::vector<std::string>& prefixes) {
  // Used for the error text alone; the check itself compares the parsed family.
  const char* want = family == base::Family::v4 ? "IPv4" : "IPv6";
  for (const auto& p : prefixes) {
    bool plain = !p.empty() && p.find_first_not_of("0123456789abcdefABCDEF.:/") == std::string::npos &&
                 p.find('/') != std::string::npos;
    auto prefix = base::Prefix::parse(p);
    // "2001:db8::/32" given for corv passes the character test and parses, but is v6 where v4 is
    // wanted, so it is refused. The first bad entry ends the check.
    if (!plain || !prefix || prefix->address().family() != family)
      return base::fail("invalid {} entry {:?}: must be an {} prefix", list, p, want);
  }
  return {};
}

}  // namespace

// Tells blank text from text without entries: "" or "  " gives nullopt, while "," gives an empty
// vector, as it holds a character but no piece.
std::optional<std::vector<std::string>> split_csv(std::string_view text) {
  if (text.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos) return std::nullopt;
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && baseline_separator(text[at])) ++at;
    std::size_t end = at;
    while (end < text.size() && !baseline_separator(text[end])) ++end;
    auto piece = text.substr(at, end - at);
    while (!piece.empty() && std::isspace(static_cast<unsigned char>(piece.front()))) piece.remove_prefix(1);
    while (!piece.empty() && std::isspace(static_cast<unsigned char>(piece.back()))) piece.remove_suffix(1);
    // A piece is empty after trailing separators, or when it held nothing but a character such as
    // '\r' that was trimmed away.
    if (!piece.empty()) out.emplace_back(piece);
    at = end;
  }
  return out;
}

namespace {

// Checks the prefixes, reads the router and plans; `op` answers with the lines.
template <typename Op>
http::Response baseline_planned(RouterRoutes& routers, std::uint32_t asn, std::string_view router_id,
                                const std::vector<std::string>& own_v4, const std::vector<std::string>& own_v6,
                                Op op) {
  // Both lists are checked before the router is contacted, so a bad entry costs no router read.
  // With errors in both, the one in corv is reported.
  if (auto ok = check_baseline_prefixes("corv", base::Family::v4, own_v4); !ok) return http::bad_request(ok.error());
  if (auto ok = check_baseline_prefixes("corv6", base::Family::v6, own_v6); !ok) return http::bad_request(ok.error());
  return routers.with_router(router_id, [&](junos::MX204& client, const store::Router& r) {
    // The plan is made against these three trees as they stand now. A failed read already carries
    // its finished response, which is passed on as it is.
    auto text = read_live_trees(client, {"protocols bgp", "policy-options", "routing-options"});
    if (!text) return std::move(text.error());
    auto baseline = routerbgp::generate_baseline(*text, asn, own_v4, own_v6);
    // op runs inside the with_router callback, while client is still at hand, so baseline_apply
    // sends its lines to the same router that was just read.
    return op(client, r, baseline.lines);
  });
}

}  // namespace

http::Response RouterSyncRoutes::baseline_preview(std::string_view router_id, const std::vector<std::string>& own_v4,
                                                  const std::vector<std::string>& own_v6) {
  // The callback ignores client and router and only formats the planned lines; "empty" is true
  // exactly when "commands" is null.
  return baseline_planned(d_.routers, d_.local_asn(), router_id, own_v4, own_v6,
                          [](junos::MX204&, const store::Router&, const std::vector<std::string>& lines) {
                            return http::json(base::Json{{"empty", lines.empty()},
                                                         {"commands", baseline_strings_or_null(lines)},
                                                         {"warnings", nullptr},
                                                         {"note", kBaselinePreviewNote}});
                          });
}

http::Response RouterSyncRoutes::baseline_apply(std::string_view router_id, int minutes,
                                                const std::vector<std::string>& own_v4,
                                                const std::vector<std::string>& own_v6) {
  // Reads the router and plans afresh, taking nothing from an earlier preview. The lines sent can
  // differ from the ones previewed if the router changed in between.
  return baseline_planned(
      d_.routers, d_.local_asn(), router_id, own_v4, own_v6,
      [&](junos::MX204& client, const store::Router& r, const std::vector<std::string>& lines) {
        // Nothing to create: the answer is given before changes().apply is called, so no commit is
        // started and no confirmation is due.
        if (lines.empty())
          return http::json(
              base::Json{{"status", "clean"}, {"warnings", nullptr}, {"note", "router already has the full baseline"}});
        auto done = d_.routers.changes().apply(r.id, client, lines, minutes, false);
        // A failed apply is answered as a bad gateway, with the router's output and the attempted
        // lines so the operator can see where it stopped.
        if (!done.reply.ok())
          return http::json(
              http::Status::bad_gateway,
              base::Json{{"error", done.reply.error->message()}, {"output", done.reply.output}, {"commands", lines}});
        // Only the number of lines is logged, not their text.
        log::info("Router baseline applied (commit confirmed)",
                  {{"router", r.id},
                   {"commands", static_cast<std::int64_t>(lines.size())},
                   {"confirm_minutes", static_cast<std::int64_t>(minutes)}});
        return http::json(
            base::Json{{"status", "applied"},
                       {"output", done.reply.output},
                       {"commands", lines},
                       {"warnings", nullptr},
                       {"note", fmt::format("commit confirmed — POST /api/routers/{}/confirm-commit to keep, "
                                            "or let it auto-rollback",
                                            r.id)}});
      });
}

}  // namespace cvbgp::api
