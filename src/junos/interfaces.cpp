#include "junos/interfaces.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <span>

#include "junos/text_fields.hpp"

namespace cvbgp::junos {
namespace {

// Internal and tunnel interfaces nobody manages.
constexpr std::array<std::string_view, 10> kSkipped = {"bme",  "dsc",  "gre",  "ipip", "lsi",
                                                       "mtun", "pimd", "pime", "tap",  "demux"};

bool is_state(std::string_view s) { return s == "up" || s == "down"; }

std::string joined(std::span<const std::string_view> words) {
  std::string out;
  for (auto w : words) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

}  // namespace

void to_json(base::Json& j, const Interface& i) {
  j = base::Json::object();
  j["name"] = i.name;
  if (!i.description.empty()) j["description"] = i.description;
  j["admin_status"] = i.admin_status;
  j["oper_status"] = i.oper_status;
  if (!i.speed.empty()) j["speed"] = i.speed;
  if (!i.mtu.empty()) j["mtu"] = i.mtu;
  j["input_bytes"] = i.input_bytes;
  j["output_bytes"] = i.output_bytes;
  j["input_errors"] = i.input_errors;
  j["output_errors"] = i.output_errors;
  if (!i.ipv4_addresses.empty()) j["ipv4_addresses"] = i.ipv4_addresses;
  if (!i.ipv6_addresses.empty()) j["ipv6_addresses"] = i.ipv6_addresses;
}

std::vector<Interface> parse_interfaces(std::string_view terse_text, std::string_view descriptions_text) {
  std::map<std::string, std::string, std::less<>> descriptions;
  for (auto line : split_lines(descriptions_text)) {
    auto f = split_fields(line);
    if (f.size() >= 4 && is_state(f[1])) descriptions[std::string(f[0])] = joined(std::span(f).subspan(3));
  }
  std::vector<Interface> out;
  for (auto line : split_lines(terse_text)) {
    auto f = split_fields(line);
    if (f.size() < 3 || !is_state(f[1])) continue;
    if (std::ranges::any_of(kSkipped, [&](std::string_view p) { return f[0].starts_with(p); })) continue;
    Interface i{.name = std::string(f[0]), .admin_status = std::string(f[1]), .oper_status = std::string(f[2])};
    if (auto d = descriptions.find(f[0]); d != descriptions.end()) i.description = d->second;
    if (f.size() > 3) {
      auto address = f.back();
      if (address.find('.') != std::string_view::npos && address.find('/') != std::string_view::npos) {
        i.ipv4_addresses.emplace_back(address);
      } else if (address.find(':') != std::string_view::npos) {
        i.ipv6_addresses.emplace_back(address);
      }
    }
    out.push_back(std::move(i));
  }
  return out;
}

base::Result<std::vector<Interface>> get_interfaces(CommandRunner& router) {
  auto terse = router.run_command("show interfaces terse");
  if (!terse.ok()) return std::unexpected(*terse.error);
  auto descriptions = router.run_command("show interfaces descriptions");
  return parse_interfaces(terse.output, descriptions.ok() ? std::string_view(descriptions.output) : std::string_view());
}

}  // namespace cvbgp::junos
