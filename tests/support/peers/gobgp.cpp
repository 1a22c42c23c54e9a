// GoBGP: a TOML configuration for the neighbors, routes added through its
// gRPC API with the gobgp CLI, state read back as JSON.
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/peers/daemons.hpp"
#include "support/peers/process.hpp"

namespace cvbgp::test::peers {
namespace {

bool is_v6(const std::string& prefix) { return prefix.find(':') != std::string::npos; }

std::string config_text(const DaemonConfig& c) {
  std::ostringstream out;
  out << "[global.config]\n  as = " << c.asn << "\n  router-id = \"" << c.router_id << "\"\n  port = " << c.port
      << "\n  local-address-list = [\"" << c.address << "\"]\n";
  for (const auto& n : c.neighbors) {
    out << "[[neighbors]]\n  [neighbors.config]\n    neighbor-address = \"" << n.address << "\"\n    peer-as = "
        << n.asn << "\n";
    if (!n.password.empty()) out << "    auth-password = \"" << n.password << "\"\n";
    out << "  [neighbors.transport.config]\n    remote-port = " << n.port << "\n    local-address = \"" << c.address
        << "\"\n    passive-mode = " << (n.passive ? "true" : "false") << "\n";
    out << "  [neighbors.timers.config]\n    connect-retry = 2\n";
    if (n.asn != c.asn) out << "  [neighbors.ebgp-multihop.config]\n    enabled = true\n    multihop-ttl = 8\n";
    if (n.ipv4) out << "  [[neighbors.afi-safis]]\n    [neighbors.afi-safis.config]\n      afi-safi-name = \"ipv4-unicast\"\n";
    if (n.ipv6) out << "  [[neighbors.afi-safis]]\n    [neighbors.afi-safis.config]\n      afi-safi-name = \"ipv6-unicast\"\n";
    if (!n.import_all)
      out << "  [neighbors.apply-policy.config]\n    default-import-policy = \"reject-route\"\n";
  }
  return out.str();
}

class GoBgp final : public PeerDaemon {
 public:
  explicit GoBgp(DaemonConfig config) : config_(std::move(config)), dir_("cvbgp-gobgp") {
    if (config_.api_port == 0) throw std::invalid_argument("gobgpd needs an API port (DaemonConfig::api_port)");
    api_port_ = config_.api_port;
    write_file(dir_.path() / "gobgpd.toml", config_text(config_));
    process_.emplace(std::vector<std::string>{"/usr/bin/gobgpd", "-f", (dir_.path() / "gobgpd.toml").string(),
                                              "--api-hosts", fmt::format("{}:{}", config_.address, api_port_),
                                              "--pprof-disable", "-l", "info"},
                     dir_.path() / "gobgpd.log");
    bool up = wait_until([&] { return cli({"global"}).status == 0; }, std::chrono::seconds(30));
    if (!up) throw std::runtime_error("gobgpd did not start:\n" + log());
    for (const auto& r : config_.routes) {
      std::vector<std::string> args{"global", "rib", "add", r.prefix};
      // gobgpd refuses a loopback next hop in what it receives, so a route
      // that comes back through a reflector carries a documentation address.
      if (is_v6(r.prefix)) {
        args.insert(args.end(), {"nexthop", "2001:db8:ffff::1"});
      } else {
        args.insert(args.end(), {"nexthop", "192.0.2." + config_.address.substr(config_.address.rfind('.') + 1)});
      }
      if (!r.communities.empty()) {
        std::string list;
        for (const auto& cm : r.communities) list += (list.empty() ? "" : ",") + cm;
        args.insert(args.end(), {"community", list});
      }
      if (!r.large_communities.empty()) {
        std::string list;
        for (const auto& lc : r.large_communities) list += (list.empty() ? "" : ",") + lc;
        args.insert(args.end(), {"large-community", list});
      }
      if (r.med) args.insert(args.end(), {"med", std::to_string(*r.med)});
      args.insert(args.end(), {"-a", is_v6(r.prefix) ? "ipv6" : "ipv4"});
      auto added = cli(args);
      if (added.status != 0) throw std::runtime_error("gobgp route " + r.prefix + ": " + added.output);
    }
  }

  Kind kind() const override { return Kind::gobgp; }
  const DaemonConfig& config() const override { return config_; }
  int pid() const override { return process_->pid(); }

  SessionInfo session(const std::string& neighbor) override {
    SessionInfo info;
    auto out = cli({"neighbor", neighbor, "-j"});
    auto j = nlohmann::json::parse(out.output, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return info;
    auto state = j.value("/state/session_state"_json_pointer, nlohmann::json());
    if (state.is_string()) info.state = state.get<std::string>();
    if (state.is_number()) info.state = std::to_string(state.get<int>());
    info.established = info.state == "established" || info.state == "ESTABLISHED" || info.state == "6";
    return info;
  }

  std::vector<ReceivedRoute> received_routes() override {
    std::vector<ReceivedRoute> routes;
    for (const char* family : {"ipv4", "ipv6"}) {
      auto out = cli({"global", "rib", "-a", family, "-j"});
      auto j = nlohmann::json::parse(out.output, nullptr, false);
      if (!j.is_object()) continue;
      for (auto& [prefix, paths] : j.items()) {
        for (auto& path : paths) {
          if (path.value("source-id", "") == "" && path.value("neighbor-ip", "") == "") continue;
          if (path.contains("neighbor-ip") && path["neighbor-ip"] == "<nil>") continue;
          ReceivedRoute r{prefix, "", {}, path.value("attrs", nlohmann::json::array()).dump()};
          for (auto& attr : path.value("attrs", nlohmann::json::array())) {
            int type = attr.value("type", 0);
            if (type == 3) r.next_hop = attr.value("nexthop", "");
            if (type == 14) r.next_hop = attr.value("nexthop", "");
            if (type == 8)
              for (auto& cm : attr.value("communities", nlohmann::json::array())) {
                auto v = cm.get<std::uint32_t>();
                r.communities.push_back(fmt::format("{}:{}", v >> 16, v & 0xffff));
              }
            if (type == 5) r.local_pref = attr.value("value", 0u);
            if (type == 2)
              for (auto& segment : attr.value("as_paths", nlohmann::json::array()))
                for (auto& asn : segment.value("asns", nlohmann::json::array())) r.as_path.push_back(asn.get<std::uint32_t>());
            if (type == 32)
              for (auto& lc : attr.value("value", nlohmann::json::array())) {
                r.large_communities.push_back(fmt::format("{}:{}:{}", lc.value("ASN", 0u), lc.value("LocalData1", 0u),
                                                          lc.value("LocalData2", 0u)));
              }
          }
          routes.push_back(std::move(r));
        }
      }
    }
    return routes;
  }

  std::string log() override { return read_file(dir_.path() / "gobgpd.log"); }

 private:
  CommandResult cli(std::vector<std::string> args) {
    std::vector<std::string> argv{"/usr/bin/gobgp", "-u", config_.address, "-p", std::to_string(api_port_)};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_command(argv);
  }

  DaemonConfig config_;
  TempDir dir_;
  std::uint16_t api_port_ = 0;
  std::optional<Process> process_;
};

}  // namespace

std::unique_ptr<PeerDaemon> start_gobgp(DaemonConfig config) { return std::make_unique<GoBgp>(std::move(config)); }

}  // namespace cvbgp::test::peers
