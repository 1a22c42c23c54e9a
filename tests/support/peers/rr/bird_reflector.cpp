// BIRD 2 as the reflector: one bgp protocol per client from a template,
// `import table` as the stored Adj-RIB-In, the policy as a named filter.
// The change is a `configure soft` (new filter, no reload of its own) and
// then `reload all`, so BIRD re-runs import and export exactly once.
#include <sstream>

#include <fmt/format.h>

#include "support/peers/process.hpp"
#include "support/peers/rr/received_table.hpp"
#include "support/peers/rr/reflector.hpp"

namespace cvbgp::test::rr {
namespace {

using peers::Process;
using peers::TempDir;

std::string config_text(const ReflectorConfig& c, bool marking, const std::string& log) {
  const char* family = c.v6 ? "ipv6" : "ipv4";
  std::ostringstream out;
  out << "router id " << c.address << ";\n";
  out << "log \"" << log << "\" { info, warning, error, fatal };\n";
  out << "protocol device {}\n";
  // Recursive next hops of iBGP paths resolve through this.
  out << "protocol static { " << family << "; route " << (c.v6 ? "::/0" : "0.0.0.0/0") << " blackhole; }\n";
  out << "filter cv_import {\n";
  if (marking) out << fmt::format("  bgp_community.add(({},{}));\n", kMarker >> 16, kMarker & 0xffff);
  out << "  accept;\n}\n";
  out << "template bgp rr_client {\n";
  out << "  local " << c.address << " port " << c.port << " as " << c.asn << ";\n";
  out << "  rr client;\n  rr cluster id " << c.address << ";\n  passive on;\n  strict bind on;\n";
  out << "  " << family << " { import table on; import filter cv_import; export all; };\n";
  out << "}\n";
  for (std::size_t i = 0; i < c.clients.size(); ++i)
    out << "protocol bgp c" << i << " from rr_client { neighbor " << c.clients[i] << " as " << c.asn << "; }\n";
  return out.str();
}

class BirdReflector final : public Reflector {
 public:
  explicit BirdReflector(ReflectorConfig config) : config_(std::move(config)), dir_("cvbgp-rr-bird") {}

  base::Result<void> start() {
    write_config(false);
    socket_ = (dir_.path() / "bird.ctl").string();
    process_.emplace(std::vector<std::string>{"/usr/sbin/bird", "-f", "-c", (dir_.path() / "bird.conf").string(),
                                              "-s", socket_, "-P", (dir_.path() / "bird.pid").string()},
                     dir_.path() / "bird.out");
    bool up = peers::wait_until(
        [&] { return birdc({"show", "status"}).output.find("Daemon is up") != std::string::npos; },
        std::chrono::seconds(10));
    if (!up) return base::fail("bird did not start: {}", log());
    return {};
  }

  pid_t pid() const override { return process_->pid(); }

  base::Result<void> change_policy_and_soft_reset() override {
    write_config(true);
    auto configured = birdc({"configure", "soft"});
    if (configured.output.find("Reconfigured") == std::string::npos)
      return base::fail("birdc configure soft: {}", configured.output);
    auto reloaded = birdc({"reload", "all"});
    if (reloaded.status != 0) return base::fail("birdc reload all: {}", reloaded.output);
    return {};
  }

  std::string log() override {
    return peers::read_file(dir_.path() / "bird.log") + peers::read_file(dir_.path() / "bird.out");
  }

 private:
  void write_config(bool marking) {
    peers::write_file(dir_.path() / "bird.conf", config_text(config_, marking, (dir_.path() / "bird.log").string()));
  }

  peers::CommandResult birdc(std::vector<std::string> words) {
    std::vector<std::string> argv{"/usr/sbin/birdc", "-s", socket_};
    argv.insert(argv.end(), words.begin(), words.end());
    return peers::run_command(argv, std::chrono::seconds(120));
  }

  ReflectorConfig config_;
  TempDir dir_;
  std::string socket_;
  std::optional<Process> process_;
};

}  // namespace

base::Result<std::unique_ptr<Reflector>> start_bird_reflector(const ReflectorConfig& config) {
  auto bird = std::make_unique<BirdReflector>(config);
  if (auto started = bird->start(); !started) return base::fail(started.error());
  return bird;
}

}  // namespace cvbgp::test::rr
