// BIRD 2: one bgp protocol per neighbor, static protocols for the routes,
// read back with birdc over the daemon's own control socket.
#include <cctype>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>

#include "support/peers/daemons.hpp"
#include "support/peers/process.hpp"

namespace cvbgp::test::peers {
namespace {

// The rest of the line after `key` in `text`, trimmed; "" when absent.
std::string value_after(const std::string& text, const std::string& key) {
  auto at = text.find(key);
  if (at == std::string::npos) return {};
  auto start = text.find_first_not_of(" \t", at + key.size());
  if (start == std::string::npos) return {};
  auto end = text.find('\n', start);
  auto v = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\r')) v.pop_back();
  return v;
}

bool is_v6(const std::string& prefix) { return prefix.find(':') != std::string::npos; }

std::string community_tuple(const std::string& text) {
  std::string t = text;
  for (auto& c : t)
    if (c == ':') c = ',';
  return "(" + t + ")";
}

std::string static_protocol(const DaemonConfig& c, bool v6) {
  std::ostringstream out;
  out << "protocol static static" << (v6 ? "6" : "4") << " {\n  " << (v6 ? "ipv6" : "ipv4") << ";\n";
  for (const auto& r : c.routes) {
    if (is_v6(r.prefix) != v6) continue;
    out << "  route " << r.prefix << " blackhole {\n";
    for (const auto& cm : r.communities) out << "    bgp_community.add(" << community_tuple(cm) << ");\n";
    for (const auto& lc : r.large_communities) out << "    bgp_large_community.add(" << community_tuple(lc) << ");\n";
    if (r.med) out << "    bgp_med = " << *r.med << ";\n";
    out << "  };\n";
  }
  out << "}\n";
  return out.str();
}

std::string config_text(const DaemonConfig& c, const std::string& log) {
  std::ostringstream out;
  out << "router id " << c.router_id << ";\n";
  out << "log \"" << log << "\" all;\n";
  out << "protocol device {}\n";
  out << static_protocol(c, false) << static_protocol(c, true);
  int i = 0;
  for (const auto& n : c.neighbors) {
    out << "protocol bgp n" << i++ << " {\n";
    out << "  local " << c.address << " port " << c.port << " as " << c.asn << ";\n";
    out << "  neighbor " << n.address << " port " << n.port << " as " << n.asn << ";\n";
    if (!n.password.empty()) out << "  password \"" << n.password << "\";\n";
    if (n.passive) out << "  passive on;\n";
    out << "  connect retry time 2;\n  connect delay time 1;\n  error wait time 1, 4;\n";
    if (n.hold_time > 0) out << "  hold time " << n.hold_time << ";\n";
    if (n.asn != c.asn) out << "  multihop;\n";  // lets the loopback addresses differ from the router's own
    const char* import = n.import_all ? "all" : "none";
    if (n.ipv4) out << "  ipv4 { import " << import << "; export all; next hop self; };\n";
    if (n.ipv6)
      out << "  ipv6 { import " << import << "; export all; next hop address 2001:db8:ffff::" << i << "; };\n";
    out << "}\n";
  }
  return out.str();
}

class Bird final : public PeerDaemon {
 public:
  explicit Bird(DaemonConfig config) : config_(std::move(config)), dir_("cvbgp-bird") {
    write_file(dir_.path() / "bird.conf", config_text(config_, (dir_.path() / "bird.log").string()));
    socket_ = (dir_.path() / "bird.ctl").string();
    process_.emplace(std::vector<std::string>{"/usr/sbin/bird", "-f", "-c", (dir_.path() / "bird.conf").string(),
                                              "-s", socket_, "-P", (dir_.path() / "bird.pid").string()},
                     dir_.path() / "bird.out");
    bool up = wait_until([&] { return birdc("show status").output.find("Daemon is up") != std::string::npos; },
                         std::chrono::seconds(60));
    if (!up) throw std::runtime_error("bird did not start:\n" + log());
  }

  Kind kind() const override { return Kind::bird; }
  const DaemonConfig& config() const override { return config_; }
  int pid() const override { return process_->pid(); }

  SessionInfo session(const std::string& neighbor) override {
    SessionInfo info;
    auto name = protocol_of(neighbor);
    if (name.empty()) return info;
    auto out = birdc("show protocols all " + name).output;
    auto state = value_after(out, "BGP state:");
    info.state = state.substr(0, state.find(' '));
    info.established = info.state == "Established";
    info.last_error = value_after(out, "Last error:");
    return info;
  }

  std::vector<ReceivedRoute> received_routes() override {
    std::vector<ReceivedRoute> routes;
    for (std::size_t i = 0; i < config_.neighbors.size(); ++i) {
      auto out = birdc(fmt::format("show route protocol n{} all", i)).output;
      std::istringstream lines(out);
      std::string line;
      ReceivedRoute* current = nullptr;
      while (std::getline(lines, line)) {
        auto slash = line.find('/');
        bool head = !line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && slash != std::string::npos &&
                    line.find(" unicast") != std::string::npos && slash < line.find(' ');
        bool unreachable = line.find(" unreachable [") != std::string::npos && slash < line.find(' ');
        if (head || unreachable) {
          routes.push_back({line.substr(0, line.find(' ')), "", {}});
          current = &routes.back();
          continue;
        }
        if (current && line.find("BGP.") != std::string::npos) current->attributes += line + "\n";
        if (current && line.find("BGP.next_hop:") != std::string::npos) {
          auto hop = value_after(line, "BGP.next_hop:");
          current->next_hop = hop.substr(0, hop.find(' '));
        } else if (current && line.find("BGP.community:") != std::string::npos) {
          // "(65000,100) (65000,200)"
          auto list = value_after(line, "BGP.community:");
          for (std::size_t at = list.find('('); at != std::string::npos; at = list.find('(', at + 1)) {
            auto close = list.find(')', at);
            if (close == std::string::npos) break;
            auto pair = list.substr(at + 1, close - at - 1);
            auto comma = pair.find(',');
            if (comma == std::string::npos) continue;
            auto high = pair.substr(0, comma), low = pair.substr(comma + 1);
            low.erase(0, low.find_first_not_of(' '));
            current->communities.push_back(high + ":" + low);
          }
        }
      }
    }
    return routes;
  }

  std::string control(const std::string& command) override { return birdc(command).output; }

  std::string log() override {
    return read_file(dir_.path() / "bird.log") + read_file(dir_.path() / "bird.out");
  }

 private:
  CommandResult birdc(const std::string& command) {
    std::vector<std::string> argv{"/usr/sbin/birdc", "-s", socket_};
    std::istringstream words(command);
    for (std::string w; words >> w;) argv.push_back(w);
    return run_command(argv);
  }

  std::string protocol_of(const std::string& neighbor) const {
    for (std::size_t i = 0; i < config_.neighbors.size(); ++i)
      if (config_.neighbors[i].address == neighbor) return fmt::format("n{}", i);
    return {};
  }

  DaemonConfig config_;
  TempDir dir_;
  std::string socket_;
  std::optional<Process> process_;
};

}  // namespace

std::unique_ptr<PeerDaemon> start_bird(DaemonConfig config) { return std::make_unique<Bird>(std::move(config)); }

}  // namespace cvbgp::test::peers
