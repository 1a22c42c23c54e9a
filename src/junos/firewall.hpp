// Readers of a router's firewall filters, their address-matching terms and
// where they are applied, from the set form of "firewall" and "interfaces".
// Pure; they never fail on text.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace cvbgp::junos {

struct FirewallFilterInfo {
  std::string family;  // "inet" when the lines name none
  std::string name;
  std::vector<std::string> terms;  // each once, in the order of their first line
  int lines = 0;
};

using AddressMap = std::map<std::string, std::vector<std::string>>;  // keyword → values in line order

// The address matches of one term.
struct FirewallFilterTerm {
  std::string family;
  std::string filter;
  std::string term;
  AddressMap addresses;         // "address", "source-address", "destination-address"
  AddressMap except_addresses;  // the same keywords, values marked "except"
  AddressMap prefix_lists;      // "prefix-list", "source-prefix-list", "destination-prefix-list"
};

struct FilterAttachment {
  std::string interface;  // I.N
  std::string direction;  // "input" or "output"
};

std::vector<FirewallFilterInfo> list_firewall_filters(std::string_view text);
// The non-empty remainders after "filter <name>" of that filter's lines, in line order.
std::vector<std::string> extract_filter_lines(std::string_view text, std::string_view family, std::string_view name);
// Single-filter input/output applications of the filter under that family.
std::vector<FilterAttachment> parse_filter_attachments(std::string_view text, std::string_view family,
                                                       std::string_view name);
// Terms that match on addresses or prefix lists, in the order first counted.
std::vector<FirewallFilterTerm> parse_firewall_terms(std::string_view text);

base::Json to_json(const FirewallFilterInfo& f);
base::Json to_json(const FirewallFilterTerm& t);
base::Json to_json(const FilterAttachment& a);

}  // namespace cvbgp::junos
