// ExaBGP: a generated configuration with static routes and an API process
// that appends every JSON message (state changes, UPDATEs, NOTIFICATIONs)
// to a file, which is what is read back.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/peers/daemons.hpp"
#include "support/peers/process.hpp"

namespace cvbgp::test::peers {
namespace {

bool is_v6(const std::string& prefix) { return prefix.find(':') != std::string::npos; }

// Messages from ExaBGP (standard input) go to a file; lines written to the
// command FIFO go to standard output, which ExaBGP reads as API commands.
// The FIFO is opened for reading and writing, which never waits for a
// writer and never reaches end of file.
constexpr const char* kReceiver = R"(import os, sys, threading
out = open(sys.argv[1], 'a', buffering=1)
out.write('{"type": "ready"}\n')
commands = os.open(sys.argv[2], os.O_RDWR)
def relay_commands():
    pending = b''
    while True:
        pending += os.read(commands, 4096)
        *lines, pending = pending.split(b'\n')
        for line in lines:
            sys.stdout.write(line.decode() + '\n')
            sys.stdout.flush()
threading.Thread(target=relay_commands, daemon=True).start()
for line in sys.stdin:
    out.write(line)
)";

std::string config_text(const DaemonConfig& c, const std::string& receiver, const std::string& messages,
                        const std::string& commands) {
  std::ostringstream out;
  out << "process receiver {\n  run /usr/bin/python3 " << receiver << " " << messages << " " << commands
      << ";\n  encoder json;\n}\n";
  for (const auto& n : c.neighbors) {
    out << "neighbor " << n.address << " {\n  router-id " << c.router_id << ";\n  local-address " << c.address
        << ";\n  local-as " << c.asn << ";\n  peer-as " << n.asn << ";\n  connect " << n.port << ";\n  listen "
        << c.port << ";\n  passive " << (n.passive ? "true" : "false") << ";\n";
    if (!n.password.empty()) out << "  md5-password \"" << n.password << "\";\n";
    if (n.asn != c.asn) out << "  outgoing-ttl 8;\n";
    if (n.route_refresh) out << "  capability {\n    route-refresh;\n  }\n";
    out << "  family {\n";
    if (n.ipv4) out << "    ipv4 unicast;\n";
    if (n.ipv6) out << "    ipv6 unicast;\n";
    if (n.flowspec) out << "    ipv4 flow;\n";
    out << "  }\n";
    out << "  api {\n    processes [ receiver ];\n    neighbor-changes;\n    receive { parsed; update; notification; }\n  }\n";
    out << "  static {\n";
    for (const auto& r : c.routes) {
      out << "    route " << r.prefix << " next-hop " << (is_v6(r.prefix) ? "2001:db8:ffff::1" : "self");
      if (!r.communities.empty()) {
        out << " community [";
        for (const auto& cm : r.communities) out << " " << cm;
        out << " ]";
      }
      if (!r.large_communities.empty()) {
        out << " large-community [";
        for (const auto& lc : r.large_communities) out << " " << lc;
        out << " ]";
      }
      if (r.med) out << " med " << *r.med;
      if (!r.originator_id.empty()) out << " originator-id " << r.originator_id;
      if (!r.cluster_list.empty()) {
        out << " cluster-list [";
        for (const auto& id : r.cluster_list) out << " " << id;
        out << " ]";
      }
      if (!r.as_path.empty()) out << " as-path [ " << r.as_path << " ]";
      out << ";\n";
    }
    out << "  }\n}\n";
  }
  return out.str();
}

class ExaBgp final : public PeerDaemon {
 public:
  explicit ExaBgp(DaemonConfig config) : config_(std::move(config)), dir_("cvbgp-exabgp") {
    auto receiver = dir_.path() / "receiver.py";
    messages_ = dir_.path() / "messages.jsonl";
    commands_ = dir_.path() / "commands.fifo";
    if (::mkfifo(commands_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + commands_.string());
    write_file(receiver, kReceiver);
    write_file(dir_.path() / "exabgp.conf",
               config_text(config_, receiver.string(), messages_.string(), commands_.string()));
    std::map<std::string, std::string> env{
        {"exabgp.daemon.user", "root"},         {"exabgp.daemon.daemonize", "false"},
        {"exabgp.daemon.pid", (dir_.path() / "exabgp.pid").string()},
        {"exabgp.log.destination", (dir_.path() / "exabgp.log").string()},
        {"exabgp.log.level", "INFO"},           {"exabgp.api.cli", "false"},
        {"exabgp.tcp.bind", config_.address},   {"exabgp.tcp.port", std::to_string(config_.port)},
        {"exabgp.api.ack", "false"},
    };
    // A Python start-up: slow when the whole suite runs in parallel. Now and
    // then ExaBGP stops before it starts its API process, writing nothing at
    // all; a second start gets past that.
    for (int attempt = 1;; ++attempt) {
      process_.emplace(std::vector<std::string>{"/usr/sbin/exabgp", (dir_.path() / "exabgp.conf").string()},
                       dir_.path() / "exabgp.out", env);
      bool up = wait_until([&] { return !read_file(messages_).empty(); }, std::chrono::seconds(attempt == 1 ? 30 : 45));
      if (up) break;
      if (attempt == 2) throw std::runtime_error("exabgp did not start:\n" + log());
      process_.reset();
    }
  }

  Kind kind() const override { return Kind::exabgp; }
  const DaemonConfig& config() const override { return config_; }
  int pid() const override { return process_->pid(); }

  SessionInfo session(const std::string& neighbor) override {
    SessionInfo info;
    for (const auto& m : messages()) {
      if (peer_of(m) != neighbor) continue;
      auto type = m.value("type", "");
      if (type == "state") {
        info.state = m.value(nlohmann::json::json_pointer("/neighbor/state"), "");
        info.established = info.state == "up";
      } else if (type == "notification") {
        // Not every notification line carries the message: read it without asserting.
        const auto n = m.value(nlohmann::json::json_pointer("/neighbor/message/notification"), nlohmann::json::object());
        info.last_error = fmt::format("{}/{} {}", n.value("code", 0), n.value("subcode", 0), n.value("data", ""));
      }
    }
    return info;
  }

  std::vector<ReceivedRoute> received_routes() override {
    std::map<std::string, ReceivedRoute> table;
    std::map<std::string, std::string> learnt_from;  // prefix -> peer
    for (const auto& m : messages()) {
      // A session that went down took its routes with it.
      if (m.value("type", "") == "state" &&
          m.value(nlohmann::json::json_pointer("/neighbor/state"), "") == "down") {
        const auto peer = peer_of(m);
        for (auto it = learnt_from.begin(); it != learnt_from.end();) {
          if (it->second != peer) {
            ++it;
            continue;
          }
          table.erase(it->first);
          it = learnt_from.erase(it);
        }
        continue;
      }
      if (m.value("type", "") != "update") continue;
      const auto* update_at = find_path(m, {"neighbor", "message", "update"});
      if (update_at == nullptr) continue;  // End-of-RIB
      const auto& update = *update_at;
      std::string attributes = update.contains("attribute") ? update["attribute"].dump() : "";
      std::vector<std::string> communities;
      if (update.contains("attribute") && update["attribute"].contains("community"))
        for (auto& c : update["attribute"]["community"])
          if (c.is_array() && c.size() == 2) communities.push_back(fmt::format("{}:{}", c[0].get<int>(), c[1].get<int>()));
      if (update.contains("announce"))
        for (auto& [family, hops] : update["announce"].items())
          for (auto& [hop, nlris] : hops.items())
            for (auto& n : nlris) {
              auto prefix = nlri_of(n);
              ReceivedRoute route{prefix, hop, communities, attributes};
              if (update.contains("attribute")) read_attributes(update["attribute"], route);
              table[prefix] = std::move(route);
              learnt_from[prefix] = peer_of(m);
            }
      if (update.contains("withdraw"))
        for (auto& [family, nlris] : update["withdraw"].items())
          for (auto& n : nlris) table.erase(nlri_of(n));
    }
    std::vector<ReceivedRoute> out;
    for (auto& [p, r] : table) out.push_back(r);
    return out;
  }

  // An API command ("announce route-refresh ipv4 unicast"); ExaBGP answers
  // nothing here (acknowledgements are off), so the result is empty.
  std::string control(const std::string& command) override {
    // Opening the FIFO waits for the receiver's reader; a dead receiver
    // would make that wait forever, so open without blocking and give up.
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
      fd = ::open(commands_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (fd < 0) throw std::runtime_error("exabgp's command relay is not reading:\n" + log());
    const std::string line = command + "\n";
    const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(fd);
    if (!written) throw std::runtime_error("writing an exabgp command failed");
    return {};
  }

  std::size_t received_announcements() override {
    std::size_t n = 0;
    for (const auto& m : messages()) {
      if (m.value("type", "") != "update") continue;
      const auto* announce = find_path(m, {"neighbor", "message", "update", "announce"});
      if (announce == nullptr) continue;
      for (auto& [family, hops] : announce->items())
        for (auto& [hop, nlris] : hops.items()) n += nlris.size();
    }
    return n;
  }

  std::string log() override {
    return read_file(dir_.path() / "exabgp.log") + read_file(dir_.path() / "exabgp.out") + read_file(messages_);
  }

 private:
  std::vector<nlohmann::json> messages() {
    std::vector<nlohmann::json> out;
    std::istringstream lines(read_file(messages_));
    for (std::string line; std::getline(lines, line);) {
      auto j = nlohmann::json::parse(line, nullptr, false);
      if (j.is_object()) out.push_back(std::move(j));
    }
    return out;
  }

  static const nlohmann::json* find_path(const nlohmann::json& j, std::initializer_list<const char*> keys) {
    const nlohmann::json* at = &j;
    for (const char* k : keys) {
      if (!at->is_object() || !at->contains(k)) return nullptr;
      at = &(*at)[k];
    }
    return at;
  }

  // A prefix, or the text form of a flow ("flow destination-ipv4 ...").
  static std::string nlri_of(const nlohmann::json& n) {
    if (!n.is_object()) return n.get<std::string>();
    if (n.contains("nlri")) return n.value("nlri", "");
    return n.value("string", "");
  }

  static std::string text_of(const nlohmann::json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_object() && v.contains("string")) return v["string"].get<std::string>();
    if (v.is_array()) {
      std::string out;
      for (const auto& x : v) out += (out.empty() ? "" : ":") + (x.is_string() ? x.get<std::string>() : x.dump());
      return out;
    }
    return v.dump();
  }

  static void read_attributes(const nlohmann::json& a, ReceivedRoute& r) {
    if (a.contains("large-community"))
      for (const auto& c : a["large-community"]) r.large_communities.push_back(text_of(c));
    if (a.contains("extended-community"))
      for (const auto& c : a["extended-community"]) r.extended_communities.push_back(text_of(c));
    if (a.contains("local-preference")) r.local_pref = a["local-preference"].get<std::uint32_t>();
    if (a.contains("as-path")) {
      const auto& p = a["as-path"];
      if (p.is_array()) {
        for (const auto& asn : p)
          if (asn.is_number()) r.as_path.push_back(asn.get<std::uint32_t>());
      } else if (p.is_object()) {
        for (const auto& [k, seg] : p.items())
          if (seg.is_object() && seg.contains("value"))
            for (const auto& asn : seg["value"]) r.as_path.push_back(asn.get<std::uint32_t>());
      }
    }
  }

  static std::string peer_of(const nlohmann::json& m) {
    if (!m.contains("neighbor")) return {};
    const auto& n = m["neighbor"];
    if (n.contains("address") && n["address"].is_object()) return n["address"].value("peer", "");
    return n.value("ip", "");
  }

  DaemonConfig config_;
  TempDir dir_;
  std::filesystem::path messages_;
  std::filesystem::path commands_;
  std::optional<Process> process_;
};

}  // namespace

std::unique_ptr<PeerDaemon> start_exabgp(DaemonConfig config) { return std::make_unique<ExaBgp>(std::move(config)); }

}  // namespace cvbgp::test::peers
