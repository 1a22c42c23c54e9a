#include "policy/irr_validator.hpp"

#include <cctype>
#include <mutex>

#include "base/ascii.hpp"
#include "base/ip.hpp"

namespace cvbgp::policy {

namespace {

struct RegisteredPrefix {
  std::string prefix;
};

base::Result<void> decode_json(const base::Json& j, RegisteredPrefix& out) {
  return base::ObjectReader(j).field("prefix", out.prefix).finish();
}

// A set name goes into the URL path: everything but letters, digits, "-", "_"
// and "~" is percent-encoded, dots too, so no name can climb the path or add a query.
std::string escape_path_segment(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

}  // namespace

base::Json to_json(const IRRResult& r) {
  return base::Json{{"asn", r.asn},
                    {"as_set", r.as_set},
                    {"prefixes", base::list_or_null(r.prefixes)},
                    {"source", r.source},
                    {"last_updated", base::time_json(r.last_updated)}};
}

IRRValidator::IRRValidator(std::string whois_server, std::shared_ptr<http::HttpClient> client, std::string explorer,
                           base::Clock& clock)
    : whois_server_(whois_server.empty() ? std::string(kDefaultWhoisServer) : std::move(whois_server)),
      client_(std::move(client)),
      explorer_(std::move(explorer)),
      clock_(clock) {}

base::Result<IRRResult> IRRValidator::query(const base::Context& ctx, const std::string& key,
                                            const std::string& path, IRRResult fresh) {
  {
    std::shared_lock lock(mu_);
    auto it = cache_.find(key);
    if (it != cache_.end() && clock_.wall() - it->second.last_updated < kIrrCacheTtl) return it->second;
  }
  auto response = client_->send(ctx, {.url = explorer_ + path, .timeout = kIrrQueryTimeout});
  if (!response) return base::fail(response.error().wrap("IRR query failed"));
  if (response->status != 200) return base::fail("IRR returned {}", response->status);

  auto doc = base::parse_json(response->body);
  if (!doc) return base::fail(doc.error().wrap("decoding IRR response"));
  if (fresh.as_set.empty()) {
    std::vector<RegisteredPrefix> listed;
    if (auto r = base::decode_json(*doc, listed); !r) return base::fail(r.error().wrap("decoding IRR response"));
    for (auto& p : listed) fresh.prefixes.push_back(std::move(p.prefix));
  } else {
    if (auto r = base::decode_json(*doc, fresh.prefixes); !r)
      return base::fail(r.error().wrap("decoding IRR response"));
  }
  fresh.last_updated = clock_.wall();

  std::unique_lock lock(mu_);
  cache_[key] = fresh;
  return fresh;
}

base::Result<std::vector<std::string>> IRRValidator::query_prefixes_for_asn(const base::Context& ctx,
                                                                           std::uint32_t asn) {
  IRRResult fresh;
  fresh.asn = asn;
  auto r = query(ctx, fmt::format("AS{}", asn), fmt::format("/api/prefixes/asn/AS{}", asn), std::move(fresh));
  if (!r) return base::fail(r.error());
  return std::move(r->prefixes);
}

base::Result<IRRResult> IRRValidator::query_as_set(const base::Context& ctx, std::string_view as_set) {
  if (as_set.empty()) return base::fail("empty as-set");
  // Set keys live apart from the "AS<n>" keys of prefix queries: a set may be named like an ASN.
  std::string key = "set:" + std::string(as_set);
  std::string path = "/api/sets/member_of/" + escape_path_segment(as_set);
  IRRResult fresh;
  fresh.as_set = std::string(as_set);
  return query(ctx, key, path, std::move(fresh));
}

base::Result<bool> IRRValidator::validate_prefix_origin(const base::Context& ctx, std::string_view prefix,
                                                        std::uint32_t asn) {
  auto registered = query_prefixes_for_asn(ctx, asn);
  if (!registered) return base::fail(registered.error());
  auto wanted = base::Prefix::parse(prefix);
  if (!wanted) return base::fail(wanted.error().wrap("invalid prefix"));
  for (const auto& text : *registered) {
    auto p = base::Prefix::parse(base::trim_space(text));
    if (p && p->contains(*wanted)) return true;
  }
  return false;
}

}  // namespace cvbgp::policy
