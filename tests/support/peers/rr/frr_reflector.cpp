// FRR bgpd alone (no zebra, so every next hop counts as reachable) as the
// reflector: one peer group of route-reflector clients with
// `soft-reconfiguration inbound` as the stored Adj-RIB-In and the policy as
// a route-map. The route-map delay timer is off, so a route-map edit does
// nothing by itself and `clear bgp ... * soft` does the work once.
#include <sstream>

#include <fmt/format.h>

#include "support/peers/process.hpp"
#include "support/peers/rr/received_table.hpp"
#include "support/peers/rr/reflector.hpp"

namespace cvbgp::test::rr {
namespace {

using peers::Process;
using peers::TempDir;

// Builds bgpd's whole start configuration. Every session setting sits on the peer group RRC, and a
// client line does nothing but join that group, so a setting changed here applies to all clients
// alike.
std::string config_text(const ReflectorConfig& c, const std::string& log) {
  std::ostringstream out;
  out << "frr defaults traditional\nhostname cvbgp-rr\nlog file " << log << " warnings\n!\n";
  // An entry without match or set lines accepts every path unchanged. change_policy_and_soft_reset
  // later adds its set line to this same entry, so the name and the number 10 must agree in both
  // places.
  out << "route-map CV-IMPORT permit 10\n!\n";
  // IPv4 unicast is not activated by default, so a session carries just the family activated
  // below, also in an IPv6 run. The address doubles as router and cluster id, so it has to be an
  // IPv4 address.
  out << "router bgp " << c.asn << "\n bgp router-id " << c.address << "\n bgp cluster-id " << c.address
      << "\n no bgp ebgp-requires-policy\n no bgp default ipv4-unicast\n bgp route-map delay-timer 0\n";
  // The group needs its AS before members join, because the member lines give none of their own.
  // As the group is passive, bgpd waits for the clients to connect.
  out << " neighbor RRC peer-group\n neighbor RRC remote-as " << c.asn << "\n neighbor RRC passive\n";
  for (const auto& client : c.clients) out << " neighbor " << client << " peer-group RRC\n";
  out << " address-family " << (c.v6 ? "ipv6" : "ipv4") << " unicast\n";
  out << "  neighbor RRC activate\n  neighbor RRC route-reflector-client\n";
  out << "  neighbor RRC soft-reconfiguration inbound\n  neighbor RRC route-map CV-IMPORT in\n";
  out << " exit-address-family\n!\n";
  return out.str();
}

class FrrReflector final : public Reflector {
 public:
  explicit FrrReflector(ReflectorConfig config) : config_(std::move(config)), dir_("cvbgp-rr-frr") {}

  // Success means that bgpd answers commands; no client session needs to be up yet.
  base::Result<void> start() {
    peers::write_file(dir_.path() / "bgpd.conf", config_text(config_, (dir_.path() / "bgpd.log").string()));
    // The pid file, the vty socket and the zserv path all lie in the run's own folder, apart from
    // those of a bgpd installed on the system. `-P 0` turns the TCP vty off, so control goes
    // through that socket.
    process_.emplace(
        std::vector<std::string>{"/usr/lib/frr/bgpd", "-f", (dir_.path() / "bgpd.conf").string(), "-i",
                                 (dir_.path() / "bgpd.pid").string(), "--vty_socket", dir_.path().string(), "-z",
                                 (dir_.path() / "zserv.api").string(), "-Z", "-S", "-P", "0", "-p",
                                 std::to_string(config_.port), "-l", config_.address, "-u", "root", "-g", "root"},
        dir_.path() / "bgpd.out");
    // The summary serves as a probe: its content is ignored, and only the exit status tells
    // whether bgpd answered.
    bool up = peers::wait_until([&] { return vtysh({"show bgp summary json"}).status == 0; },
                                std::chrono::seconds(15));
    if (!up) return base::fail("bgpd did not start: {}", log());
    return {};
  }

  // Needs a successful start(), which fills process_; the factory below hands out no reflector
  // without one.
  pid_t pid() const override { return process_->pid(); }

  base::Result<void> change_policy_and_soft_reset() override {
    // All three commands go into one vtysh call, as the configuration mode would be lost between
    // calls. The marker is printed as its two 16-bit halves: 0xFDE80064 would become 65000:100.
    // `additive` keeps the communities a path already has instead of replacing them.
    auto edited = vtysh({"configure terminal", "route-map CV-IMPORT permit 10",
                         fmt::format("set community {}:{} additive", kMarker >> 16, kMarker & 0xffff)});
    if (edited.status != 0) return base::fail("vtysh route-map: {}", edited.output);
    // Must follow the edit, so that the stored paths run through the changed route-map. With no
    // direction given, `soft` covers both inbound and outbound.
    auto cleared = vtysh({fmt::format("clear bgp {} unicast * soft", config_.v6 ? "ipv6" : "ipv4")});
    if (cleared.status != 0) return base::fail("vtysh clear soft: {}", cleared.output);
    return {};
  }

  std::string log() override {
    return peers::read_file(dir_.path() / "bgpd.log") + peers::read_file(dir_.path() / "bgpd.out");
  }

 private:
  // Each command becomes its own `-c`, run in order within one session. The limit of 120 s also
  // has to cover the soft clear.
  peers::CommandResult vtysh(const std::vector<std::string>& commands) {
    std::vector<std::string> argv{"/usr/bin/vtysh", "--vty_socket", dir_.path().string(), "-d", "bgpd"};
    for (const auto& c : commands) argv.insert(argv.end(), {"-c", c});
    return peers::run_command(argv, std::chrono::seconds(120));
  }

  ReflectorConfig config_;
  TempDir dir_;
  // Declared last so that it is destroyed first, while the folder with its socket and logs still
  // exists.
  std::optional<Process> process_;
};

}  // namespace

base::Result<std::unique_ptr<Reflector>> start_frr_reflector(const ReflectorConfig& config) {
  auto frr = std::make_unique<FrrReflector>(config);
  // A failed start destroys the object on return, so start() puts the log text into the error
  // beforehand.
  if (auto started = frr->start(); !started) return base::fail(started.error());
  return frr;
}

}  // namespace cvbgp::test::rr
