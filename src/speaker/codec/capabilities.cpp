#include "speaker/codec/capabilities.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace cvbgp::speaker {

bool Capabilities::has(Family family) const {
  return std::find(multiprotocol.begin(), multiprotocol.end(), family) != multiprotocol.end();
}

std::string Capabilities::to_string() const {
  std::string out;
  const auto add = [&out](std::string_view word) {
    if (!out.empty()) out += ' ';
    out += word;
  };
  for (const Family family : multiprotocol) add(fmt::format("mp({})", family_name(family)));
  if (route_refresh) add("route-refresh");
  if (extended_message) add("extended-message");
  if (four_octet_as) add(fmt::format("as4({})", *four_octet_as));
  for (const auto& raw : other) add(fmt::format("cap-{}", raw.code));
  return out;
}

}  // namespace cvbgp::speaker
