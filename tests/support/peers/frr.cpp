// FRR bgpd alone (no zebra): a generated bgpd.conf, read back with vtysh
// over the daemon's own vty socket directory as JSON.
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/peers/daemons.hpp"
#include "support/peers/process.hpp"

namespace cvbgp::test::peers {
namespace {

bool is_v6(const std::string& prefix) { return prefix.find(':') != std::string::npos; }

std::string config_text(const DaemonConfig& c, const std::string& log) {
  std::ostringstream out;
  out << "frr defaults traditional\nhostname cvbgp-frr\nlog file " << log << "\n!\n";
  for (std::size_t i = 0; i < c.routes.size(); ++i) {
    const auto& r = c.routes[i];
    out << "route-map CV-ROUTE-" << i << " permit 10\n";
    if (!r.communities.empty()) {
      out << " set community";
      for (const auto& cm : r.communities) out << " " << cm;
      out << "\n";
    }
    if (!r.large_communities.empty()) {
      out << " set large-community";
      for (const auto& lc : r.large_communities) out << " " << lc;
      out << "\n";
    }
    if (r.med) out << " set metric " << *r.med << "\n";
    // bgpd takes 127/8 for a martian next hop, so an FRR that gets this
    // route through a reflector would refuse it: announce a documentation
    // address of this daemon's instead.
    auto host = c.address.substr(c.address.rfind('.') + 1);
    if (is_v6(r.prefix))
      out << " set ipv6 next-hop global 2001:db8:ffff::" << host << "\n";
    else
      out << " set ip next-hop 192.0.2." << host << "\n";
    out << "!\n";
  }
  out << "route-map CV-ALL permit 10\n!\nroute-map CV-NONE deny 10\n!\n";
  out << "router bgp " << c.asn << "\n bgp router-id " << c.router_id
      << "\n no bgp ebgp-requires-policy\n no bgp network import-check\n no bgp default ipv4-unicast\n";
  for (const auto& n : c.neighbors) {
    out << " neighbor " << n.address << " remote-as " << n.asn << "\n";
    out << " neighbor " << n.address << " port " << n.port << "\n";
    out << " neighbor " << n.address << " update-source " << c.address << "\n";
    out << " neighbor " << n.address << " timers connect 2\n";
    if (n.asn != c.asn) out << " neighbor " << n.address << " ebgp-multihop 8\n";
    if (!n.password.empty()) out << " neighbor " << n.address << " password " << n.password << "\n";
    if (n.passive) out << " neighbor " << n.address << " passive\n";
  }
  for (bool v6 : {false, true}) {
    out << " address-family " << (v6 ? "ipv6" : "ipv4") << " unicast\n";
    for (std::size_t i = 0; i < c.routes.size(); ++i)
      if (is_v6(c.routes[i].prefix) == v6) out << "  network " << c.routes[i].prefix << " route-map CV-ROUTE-" << i << "\n";
    for (const auto& n : c.neighbors) {
      if (v6 ? !n.ipv6 : !n.ipv4) continue;
      out << "  neighbor " << n.address << " activate\n";
      out << "  neighbor " << n.address << " route-map " << (n.import_all ? "CV-ALL" : "CV-NONE") << " in\n";
      out << "  neighbor " << n.address << " route-map CV-ALL out\n";
      if (v6) out << "  neighbor " << n.address << " next-hop-self\n";
    }
    out << " exit-address-family\n";
  }
  out << "!\n";
  return out.str();
}

class Frr final : public PeerDaemon {
 public:
  explicit Frr(DaemonConfig config) : config_(std::move(config)), dir_("cvbgp-frr") {
    write_file(dir_.path() / "bgpd.conf", config_text(config_, (dir_.path() / "bgpd.log").string()));
    process_.emplace(
        std::vector<std::string>{"/usr/lib/frr/bgpd", "-f", (dir_.path() / "bgpd.conf").string(), "-i",
                                 (dir_.path() / "bgpd.pid").string(), "--vty_socket", dir_.path().string(), "-z",
                                 (dir_.path() / "zserv.api").string(), "-Z", "-S", "-P", "0", "-p",
                                 std::to_string(config_.port), "-l", config_.address, "-u", "root", "-g", "root"},
        dir_.path() / "bgpd.out");
    bool up = wait_until([&] { return vtysh("show bgp summary json").status == 0; }, std::chrono::seconds(30));
    if (!up) throw std::runtime_error("bgpd did not start:\n" + log());
  }

  Kind kind() const override { return Kind::frr; }
  const DaemonConfig& config() const override { return config_; }
  int pid() const override { return process_->pid(); }

  SessionInfo session(const std::string& neighbor) override {
    SessionInfo info;
    auto j = nlohmann::json::parse(vtysh("show bgp neighbors " + neighbor + " json").output, nullptr, false);
    if (!j.is_object() || !j.contains(neighbor)) return info;
    const auto& n = j[neighbor];
    info.state = n.value("bgpState", "");
    info.established = info.state == "Established";
    if (n.contains("lastNotificationReason")) info.last_error = n.value("lastNotificationReason", "");
    if (n.contains("lastShutdownDescription"))
      info.last_error += (info.last_error.empty() ? "" : "; ") + n.value("lastShutdownDescription", "");
    if (n.contains("lastNotificationShutdownMessage"))
      info.last_error += "; " + n.value("lastNotificationShutdownMessage", "");
    return info;
  }

  std::vector<ReceivedRoute> received_routes() override {
    std::vector<ReceivedRoute> routes;
    for (const char* family : {"ipv4", "ipv6"}) {
      auto j = nlohmann::json::parse(vtysh(fmt::format("show bgp {} unicast json", family)).output, nullptr, false);
      if (!j.is_object() || !j.contains("routes")) continue;
      for (auto& [prefix, paths] : j["routes"].items()) {
        for (auto& path : paths) {
          if (path.value("peerId", "") == "(unspec)") continue;  // our own network statement
          ReceivedRoute r{prefix, "", {}, path.dump()};
          if (path.contains("nexthops") && !path["nexthops"].empty()) r.next_hop = path["nexthops"][0].value("ip", "");
          routes.push_back(std::move(r));
        }
      }
    }
    return routes;
  }

  std::string log() override { return read_file(dir_.path() / "bgpd.log") + read_file(dir_.path() / "bgpd.out"); }

 private:
  CommandResult vtysh(const std::string& command) {
    return run_command({"/usr/bin/vtysh", "--vty_socket", dir_.path().string(), "-d", "bgpd", "-c", command});
  }

  DaemonConfig config_;
  TempDir dir_;
  std::optional<Process> process_;
};

}  // namespace

std::unique_ptr<PeerDaemon> start_frr(DaemonConfig config) { return std::make_unique<Frr>(std::move(config)); }

}  // namespace cvbgp::test::peers
