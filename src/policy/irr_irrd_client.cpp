#include "policy/irr_irrd_client.hpp"

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>

#include "base/ascii.hpp"
#include "policy/irr_irrd_connection.hpp"
#include "policy/irr_irrd_reply.hpp"

namespace cvbgp::policy {

namespace {

constexpr std::size_t kMaxNameLength = 64;
constexpr auto kCacheTtl = std::chrono::hours(1);

// Only these characters reach the server, so no name can end a query line.
bool valid_name(std::string_view name) {
  return name.size() <= kMaxNameLength && std::ranges::all_of(name, [](unsigned char c) {
           return std::isalnum(c) || c == '-' || c == '_' || c == ':';
         });
}

}  // namespace

base::Json to_json(const ASSetExpansion& e) {
  auto table = [](const std::map<std::uint32_t, std::vector<std::string>>& t) {
    base::Json out = base::Json::object();
    for (const auto& [asn, prefixes] : t) out[std::to_string(asn)] = prefixes;
    return out;
  };
  return base::Json{{"as_set", e.as_set},
                    {"asns", base::list_or_null(e.asns)},
                    {"v4", table(e.v4)},
                    {"v6", table(e.v6)},
                    {"truncated", e.truncated},
                    {"fetched_at", base::time_json(e.fetched_at)}};
}

IRRDClient::IRRDClient(std::string_view address) {
  if (address.empty()) {
    server = std::string(kDefaultIrrdServer);
  } else if (address.find(':') == std::string_view::npos) {
    server = std::string(address) + ":43";
  } else {
    server = std::string(address);
  }
}

base::Result<ASSetExpansion> IRRDClient::expand_as_set(const base::Context& ctx, std::string_view raw_name) {
  const std::string name(base::trim_space(raw_name));
  if (name.empty()) return base::fail("empty as-set");
  if (!valid_name(name)) return base::fail("invalid as-set name {:?}", name);

  {
    std::lock_guard lock(mu_);
    auto it = cache_.find(name);
    if (it != cache_.end() && base::now() - it->second.fetched < kCacheTtl) {
      const CacheEntry& e = it->second;
      return ASSetExpansion{name, e.asns, e.v4, e.v6, e.truncated, e.fetched};
    }
  }

  const std::string kind = base::to_upper(name);
  const bool is_set = kind.starts_with("AS-") || name.find(':') != std::string::npos;
  std::optional<std::uint32_t> single;
  if (!is_set) {
    single = parse_irrd_asn(name);
    if (!single) return base::fail("{:?} is neither an as-set nor an ASN", name);
  }

  auto conn = IrrdConnection::dial(ctx, server, dial_timeout);
  if (!conn) return base::fail(conn.error());
  IrrdConnection& c = **conn;
  c.set_deadline(std::chrono::steady_clock::now() + query_timeout);
  if (auto r = c.send_line("!!"); !r) return base::fail(r.error());

  ASSetExpansion out;
  out.as_set = name;
  if (single) {
    out.asns = {*single};
  } else {
    auto members = c.query("!i" + name + ",1");
    if (!members) return base::fail(members.error().wrapf("expanding {}", name));
    out.asns = parse_irrd_members(*members);
  }
  if (out.asns.size() > max_asns) {
    out.asns.resize(max_asns);
    out.truncated = true;
  }

  struct Family {
    bool v6;
    const char* command;
    std::map<std::uint32_t, std::vector<std::string>>& table;
    std::size_t total = 0;
  };
  Family families[] = {{false, "!gAS", out.v4}, {true, "!6AS", out.v6}};
  for (std::uint32_t asn : out.asns) {
    for (Family& f : families) {
      if (f.total >= max_prefixes) continue;
      if (!c.healthy()) {
        out.truncated = true;  // the connection failed: the remaining members go unasked
        continue;
      }
      auto answer = c.query(fmt::format("{}{}", f.command, asn));
      if (!answer) {
        // An ASN without routes answers "D"; any other failure loses prefixes.
        if (answer.error().message() != "not found") out.truncated = true;
        continue;
      }
      auto prefixes = parse_irrd_prefixes(*answer, f.v6);
      if (f.total + prefixes.size() > max_prefixes) {
        prefixes.resize(max_prefixes - f.total);
        out.truncated = true;
      }
      if (prefixes.empty()) continue;
      f.total += prefixes.size();
      f.table[asn] = std::move(prefixes);
    }
  }
  out.fetched_at = base::now();

  std::lock_guard lock(mu_);
  cache_[name] = CacheEntry{out.asns, out.v4, out.v6, out.truncated, out.fetched_at};
  return out;
}

}  // namespace cvbgp::policy
