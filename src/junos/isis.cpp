#include "junos/isis.hpp"

#include <fmt/format.h>

#include "base/ip.hpp"
#include "junos/internal/set_fields.hpp"

namespace cvbgp::junos {
namespace {

bool is_table_noise(std::string_view line) {
  return line.empty() || line.starts_with("Interface") || line.starts_with("{master") || line.starts_with("IS-IS");
}

bool has_dot(std::string_view s) { return s.find('.') != std::string_view::npos; }

}  // namespace

std::vector<ISISAdjacency> parse_isis_adjacencies(std::string_view text) {
  std::vector<ISISAdjacency> out;
  for (auto line : internal::trimmed_lines(text)) {
    if (is_table_noise(line)) continue;
    auto f = internal::fields(line);
    if (f.size() < 4 || !has_dot(f[0])) continue;
    ISISAdjacency a{std::string(f[0]), std::string(f[1]), std::string(f[2]), std::string(f[3]), {}};
    if (f.size() >= 5) a.hold = f[4];
    out.push_back(std::move(a));
  }
  return out;
}

std::vector<ISISInterface> parse_isis_interfaces(std::string_view text) {
  std::vector<ISISInterface> out;
  for (auto line : internal::trimmed_lines(text)) {
    if (is_table_noise(line)) continue;
    auto f = internal::fields(line);
    if (f.size() < 3 || !has_dot(f[0])) continue;
    out.push_back({std::string(f[0]), std::string(f[1]), line.find("Point to Point") != std::string_view::npos,
                   line.find("Passive") != std::string_view::npos, std::string(f.back())});
  }
  return out;
}

LoopbackISO parse_loopback_iso(std::string_view text) {
  LoopbackISO out;
  for (auto line : internal::trimmed_lines(text)) {
    auto f = internal::fields(line);
    if (f.size() < 9 || f[0] != "set" || f[1] != "interfaces" || f[2] != "lo0" || f[7] != "address") continue;
    if (f[6] == "iso") {
      out.iso_address = f[8];
    } else if (f[6] == "inet" && out.loopback.empty() && f[8].ends_with("/32")) {
      out.loopback = f[8].substr(0, f[8].size() - 3);
    }
  }
  return out;
}

base::Result<std::string> isis_net(std::string_view address, std::string_view area) {
  auto ip = base::IpAddress::parse(internal::trim(address));
  if (!ip) return base::fail("isisNET: {:?} is not a valid IP", std::string(address));
  base::IpAddress v4 = *ip;
  if (ip->is_v6()) {
    const std::uint8_t* b = ip->data();
    bool mapped = b[10] == 0xff && b[11] == 0xff;
    for (int i = 0; i < 10 && mapped; ++i) mapped = b[i] == 0;
    if (!mapped) return base::fail("isisNET: {:?} is not an IPv4 address", std::string(address));
    v4 = base::IpAddress::v4(b + 12);
  }
  const std::uint8_t* o = v4.data();
  std::string digits = fmt::format("{:03d}{:03d}{:03d}{:03d}", o[0], o[1], o[2], o[3]);
  return fmt::format("{}.{}.{}.{}.00", area, digits.substr(0, 4), digits.substr(4, 4), digits.substr(8, 4));
}

base::Json to_json(const ISISAdjacency& a) {
  base::Json j = {{"interface", a.interface}, {"system", a.system}, {"level", a.level}, {"state", a.state}};
  if (!a.hold.empty()) j["hold"] = a.hold;
  return j;
}

base::Json to_json(const ISISInterface& i) {
  base::Json j = {{"name", i.name}, {"level", i.level}, {"point_to_point", i.point_to_point}, {"passive", i.passive}};
  if (!i.metric.empty()) j["metric"] = i.metric;
  return j;
}

}  // namespace cvbgp::junos
