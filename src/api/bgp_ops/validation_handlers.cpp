// RPKI and IRR origin checks of one prefix and origin AS, and the RPKI
// validator's status. The query keys are checked before any validator is asked.
#include <variant>

#include "api/bgp_ops/asn_query.hpp"
#include "api/bgp_ops/policy_ops_routes.hpp"
#include "policy/irr_validator.hpp"
#include "policy/rpki_validator.hpp"

namespace cvbgp::api::bgp_ops {

namespace {

// The checked keys: `prefix` is non-empty text that has not been parsed as a prefix here, and
// `asn` is the number parse_plain_asn() read.
struct OriginQuery {
  std::string prefix;
  std::uint32_t asn = 0;
};

// The prefix and asn keys, or the 400 answer.
std::variant<OriginQuery, http::Response> origin_query_of(const http::Request& req) {
  // A missing key becomes empty text, so "?prefix=" and no prefix at all get the same 400.
  auto prefix = req.query("prefix").value_or("");
  auto asn_text = req.query("asn").value_or("");
  if (prefix.empty() || asn_text.empty())
    return http::error(http::Status::bad_request, "prefix and asn parameters required");
  // Parsed only once both keys are present, so an empty asn is reported as missing and not as
  // invalid.
  auto asn = parse_plain_asn(asn_text);
  if (!asn) return http::error(http::Status::bad_request, "invalid ASN");
  return OriginQuery{std::move(prefix), *asn};
}

}  // namespace

http::Response PolicyOpsRoutes::handle_validate_rpki(http::Request& req) {
  auto q = origin_query_of(req);
  // The variant holds either the answer or the keys. Returning here on the answer is what keeps
  // the std::get below from throwing.
  if (auto* refused = std::get_if<http::Response>(&q)) return std::move(*refused);
  // These names refer into `q`, which therefore has to live until the answer is built.
  auto& [prefix, asn] = std::get<OriginQuery>(q);
  const auto& rpki = deps_.rpki;
  // Comes after the key checks, so a bad query gets 400 even when no validator is configured.
  if (!rpki) return http::error(http::Status::service_unavailable, "RPKI validator not configured");
  // An unparsable prefix is the result "error", not a failed request.
  auto result = rpki->validate(prefix, asn);
  return http::json(base::Json{{"prefix", prefix}, {"asn", asn}, {"result", policy::to_string(result)}});
}

http::Response PolicyOpsRoutes::handle_validate_irr(http::Request& req) {
  auto q = origin_query_of(req);
  if (auto* refused = std::get_if<http::Response>(&q)) return std::move(*refused);
  auto& [prefix, asn] = std::get<OriginQuery>(q);
  const auto& irr = deps_.irr;
  if (!irr) return http::error(http::Status::service_unavailable, "IRR validator not configured");
  // Two outcomes are kept apart: a check that could not be made is a 500, while a finished check
  // that says no is a 200 with "valid": false.
  auto valid = irr->validate_prefix_origin(req.context(), prefix, asn);
  if (!valid) return http::error(http::Status::internal_server_error, valid.error());
  return http::json(base::Json{{"prefix", prefix}, {"asn", asn}, {"valid", *valid}});
}

http::Response PolicyOpsRoutes::handle_rpki_status(http::Request&) {
  const auto& rpki = deps_.rpki;
  // Here a missing validator is a normal 200 answer, unlike the 503 of handle_validate_rpki(), and
  // it carries only these two keys.
  if (!rpki) return http::json(base::Json{{"enabled", false}, {"enforce", false}});
  return http::json(base::Json{{"enabled", true},
                               {"enforce", deps_.rpki_enforce},
                               {"roa_count", rpki->roa_count()},
                               {"last_sync", base::time_json(rpki->last_sync())},
                               {"last_error", rpki->last_error()},
                               {"feed", rpki->feed_url()}});
}

}  // namespace cvbgp::api::bgp_ops
