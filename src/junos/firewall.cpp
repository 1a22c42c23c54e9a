#include "junos/firewall.hpp"

#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "junos/internal/set_fields.hpp"

namespace cvbgp::junos {
namespace {

using Fields = std::vector<std::string_view>;

// "set firewall [family F] ..." → the family and the fields after it.
std::optional<std::pair<std::string_view, std::span<const std::string_view>>> firewall_rest(const Fields& f) {
  if (f.size() < 3 || f[0] != "set" || f[1] != "firewall") return std::nullopt;
  if (f[2] == "family" && f.size() >= 4) return std::pair{f[3], std::span<const std::string_view>(f).subspan(4)};
  return std::pair{std::string_view("inet"), std::span<const std::string_view>(f).subspan(2)};
}

struct FilterLine {
  std::string_view family;
  std::string_view name;
  std::span<const std::string_view> remainder;  // the fields after the name
};

std::optional<FilterLine> normalize_firewall_line(const Fields& f) {
  auto rest = firewall_rest(f);
  if (!rest || rest->second.size() < 2 || rest->second[0] != "filter") return std::nullopt;
  return FilterLine{rest->first, rest->second[1], rest->second.subspan(2)};
}

bool is_address_keyword(std::string_view k) {
  return k == "address" || k == "source-address" || k == "destination-address";
}
bool is_prefix_list_keyword(std::string_view k) {
  return k == "prefix-list" || k == "source-prefix-list" || k == "destination-prefix-list";
}

// Records in the order first seen, found again by key in constant time.
template <typename T>
class Ordered {
 public:
  // The record for `key`, made by `fresh` when the key is new.
  template <typename Make>
  T& find_or_add(const std::string& key, Make fresh) {
    auto [it, added] = index_.try_emplace(key, items_.size());
    if (added) items_.push_back(fresh());
    return items_[it->second];
  }
  std::vector<T> take() { return std::move(items_); }

 private:
  std::vector<T> items_;
  std::unordered_map<std::string, std::size_t> index_;
};

// Family, filter and term names hold no white space, so a space separates them.
std::string key_of(std::string_view a, std::string_view b, std::string_view c = {}) {
  std::string k;
  k.reserve(a.size() + b.size() + c.size() + 2);
  k.append(a).append(" ").append(b).append(" ").append(c);
  return k;
}

base::Json map_json(const AddressMap& m) {
  base::Json j = base::Json::object();
  for (const auto& [k, v] : m) j[k] = v;
  return j;
}

}  // namespace

std::vector<FirewallFilterInfo> list_firewall_filters(std::string_view text) {
  Ordered<FirewallFilterInfo> filters;
  std::unordered_set<std::string> terms_seen;
  for (auto line : internal::trimmed_lines(text)) {
    auto f = internal::fields(line);
    auto fl = normalize_firewall_line(f);
    if (!fl) continue;
    auto& info = filters.find_or_add(key_of(fl->family, fl->name), [&] {
      return FirewallFilterInfo{std::string(fl->family), std::string(fl->name), {}, 0};
    });
    ++info.lines;
    if (fl->remainder.size() >= 2 && fl->remainder[0] == "term" &&
        terms_seen.insert(key_of(fl->family, fl->name, fl->remainder[1])).second)
      info.terms.emplace_back(fl->remainder[1]);
  }
  return filters.take();
}

std::vector<std::string> extract_filter_lines(std::string_view text, std::string_view family, std::string_view name) {
  std::vector<std::string> out;
  for (auto line : internal::trimmed_lines(text)) {
    auto f = internal::fields(line);
    auto fl = normalize_firewall_line(f);
    if (!fl || fl->family != family || fl->name != name || fl->remainder.empty()) continue;
    out.push_back(internal::join(fl->remainder));
  }
  return out;
}

std::vector<FilterAttachment> parse_filter_attachments(std::string_view text, std::string_view family,
                                                       std::string_view name) {
  std::vector<FilterAttachment> out;
  for (auto line : internal::trimmed_lines(text)) {
    auto f = internal::fields(line);
    if (f.size() != 10 || f[0] != "set" || f[1] != "interfaces" || f[3] != "unit" || f[5] != "family" ||
        f[6] != family || f[7] != "filter" || (f[8] != "input" && f[8] != "output") || f[9] != name)
      continue;
    out.push_back({std::string(f[2]) + "." + std::string(f[4]), std::string(f[8])});
  }
  return out;
}

std::vector<FirewallFilterTerm> parse_firewall_terms(std::string_view text) {
  Ordered<FirewallFilterTerm> terms;
  for (auto line : internal::trimmed_lines(text)) {
    auto f = internal::fields(line);
    auto rest = firewall_rest(f);
    if (!rest) continue;
    auto r = rest->second;
    if (r.size() < 7 || r[0] != "filter" || r[2] != "term" || r[4] != "from") continue;
    std::string_view keyword = r[5], value = r[6];
    bool except = r.size() >= 8 && r[7] == "except";
    if (!is_address_keyword(keyword) && !is_prefix_list_keyword(keyword)) continue;
    auto& term = terms.find_or_add(key_of(rest->first, r[1], r[3]), [&] {
      return FirewallFilterTerm{std::string(rest->first), std::string(r[1]), std::string(r[3]), {}, {}, {}};
    });
    AddressMap& target = is_prefix_list_keyword(keyword) ? term.prefix_lists
                         : except                        ? term.except_addresses
                                                         : term.addresses;
    target[std::string(keyword)].emplace_back(value);
  }
  return terms.take();
}

base::Json to_json(const FirewallFilterInfo& f) {
  return {{"family", f.family}, {"name", f.name}, {"terms", base::list_or_null(f.terms)}, {"lines", f.lines}};
}

base::Json to_json(const FirewallFilterTerm& t) {
  base::Json j = {{"family", t.family}, {"filter", t.filter}, {"term", t.term}};
  if (!t.addresses.empty()) j["addresses"] = map_json(t.addresses);
  if (!t.except_addresses.empty()) j["except_addresses"] = map_json(t.except_addresses);
  if (!t.prefix_lists.empty()) j["prefix_lists"] = map_json(t.prefix_lists);
  return j;
}

base::Json to_json(const FilterAttachment& a) { return {{"interface", a.interface}, {"direction", a.direction}}; }

}  // namespace cvbgp::junos
