#include "routerbgp/apply_commands.hpp"

#include <fmt/format.h>

namespace cvbgp::routerbgp {
namespace {

using Lines = std::vector<std::string>;

std::string discard_piece(std::string_view prefix) {
  return prefix.find(':') != std::string_view::npos ? "routing-options rib inet6.0 static route "
                                                    : "routing-options static route ";
}

class CommandWriter {
 public:
  explicit CommandWriter(const Differences& d) : d_(d) {}

  void as_path(const std::string& name) {
    out_.push_back(fmt::format("set policy-options as-path {} \"{}\"", name, d_.as_path_for(name)));
  }
  void prefix_list(const std::string& name) {
    out_.push_back("set policy-options prefix-list " + name);
    for (const auto& entry : d_.prefix_list_for(name))
      out_.push_back(fmt::format("set policy-options prefix-list {} {}", name, entry));
  }
  void community(const std::string& name) {
    for (const auto& member : d_.community_for(name))
      out_.push_back(fmt::format("set policy-options community {} members {}", name, member));
  }
  void policy(const std::string& name) {
    for (const auto& line : d_.policy_for(name))
      out_.push_back(fmt::format("set policy-options policy-statement {} {}", name, line));
  }
  void neighbor(const LiveNeighbor& n) {
    const std::string head = fmt::format("protocols bgp group {} neighbor {}", n.group, n.ip);
    out_.push_back("set " + head);
    for (const auto& line : n.lines) out_.push_back(fmt::format("set {} {}", head, line));
    if (n.deactivated) out_.push_back("deactivate " + head);
  }
  void line(std::string text) { out_.push_back(std::move(text)); }

  Lines take() { return std::move(out_); }

 private:
  const Differences& d_;
  Lines out_;
};

}  // namespace

std::string add_discard_route(std::string_view prefix) {
  return fmt::format("set {}{} discard", discard_piece(prefix), prefix);
}

std::string delete_discard_route(std::string_view prefix) {
  return fmt::format("delete {}{}", discard_piece(prefix), prefix);
}

Lines apply_differences(const Differences& d) {
  CommandWriter w(d);
  for (const auto& [group, addresses] : d.remove_neighbors) {
    for (const auto& a : addresses) w.line(fmt::format("delete protocols bgp group {} neighbor {}", group, a));
  }
  for (const auto& name : d.remove_policies) w.line("delete policy-options policy-statement " + name);
  for (const auto& name : d.remove_prefix_lists) w.line("delete policy-options prefix-list " + name);
  for (const auto& name : d.remove_as_paths) w.line("delete policy-options as-path " + name);
  for (const auto& prefix : d.remove_static_discards) w.line(delete_discard_route(prefix));

  for (const auto& name : d.add_as_paths) w.as_path(name);
  for (const auto& name : d.add_prefix_lists) w.prefix_list(name);
  for (const auto& prefix : d.add_static_discards) w.line(add_discard_route(prefix));
  for (const auto& name : d.add_communities) w.community(name);
  for (const auto& name : d.add_policies) w.policy(name);

  for (const auto& name : d.modify_as_paths) {
    w.line("delete policy-options as-path " + name);
    w.as_path(name);
  }
  for (const auto& name : d.modify_prefix_lists) {
    w.line("delete policy-options prefix-list " + name);
    w.prefix_list(name);
  }
  for (const auto& name : d.modify_policies) {
    w.line("delete policy-options policy-statement " + name);
    w.policy(name);
  }

  for (const auto& [group, lines] : d.group_lines_to_add) {
    for (const auto& line : lines) w.line(fmt::format("set protocols bgp group {} {}", group, line));
  }
  for (const auto& [key, n] : d.add_neighbors) w.neighbor(n);
  for (const auto& [key, n] : d.modify_neighbors) {
    w.line(fmt::format("delete protocols bgp group {} neighbor {}", n.group, n.ip));
    w.neighbor(n);
  }
  return w.take();
}

}  // namespace cvbgp::routerbgp
