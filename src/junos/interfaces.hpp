// Interfaces with their states, descriptions and addresses:
// "show interfaces terse", then "show interfaces descriptions".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "junos/runner.hpp"

namespace cvbgp::junos {

struct Interface {
  std::string name;
  std::string description;
  std::string admin_status;
  std::string oper_status;
  std::string speed;  // not read
  std::string mtu;    // not read
  std::uint64_t input_bytes = 0;
  std::uint64_t output_bytes = 0;
  std::uint64_t input_errors = 0;
  std::uint64_t output_errors = 0;
  std::vector<std::string> ipv4_addresses;
  std::vector<std::string> ipv6_addresses;
};

void to_json(base::Json& j, const Interface& interface);

std::vector<Interface> parse_interfaces(std::string_view terse_text, std::string_view descriptions_text);
// Fails only when the terse listing fails; descriptions are optional.
base::Result<std::vector<Interface>> get_interfaces(CommandRunner& router);

}  // namespace cvbgp::junos
