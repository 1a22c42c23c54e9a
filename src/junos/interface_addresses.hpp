// Reader of the IPv4 and IPv6 addresses of interface units, from the set
// form of "interfaces". Pure; it never fails on text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace cvbgp::junos {

struct InterfaceAddress {
  std::string interface;  // I.N
  std::string family;     // "inet" or "inet6"
  std::string address;    // with its length, as written
};

// In line order; a unit's address is listed once however many option lines it has.
std::vector<InterfaceAddress> parse_interface_addresses(std::string_view text);

base::Json to_json(const InterfaceAddress& a);

}  // namespace cvbgp::junos
