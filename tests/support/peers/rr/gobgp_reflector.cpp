// GoBGP as the reflector: every neighbour a route-reflector client (GoBGP
// always keeps the Adj-RIB-In); the policy change defines a statement that
// adds the marker, assigns it to the global import, then `gobgp neighbor
// all softreset` re-runs import and export of every peer.
#include <sstream>

#include <fmt/format.h>

#include "support/peers/process.hpp"
#include "support/peers/rr/received_table.hpp"
#include "support/peers/rr/reflector.hpp"

namespace cvbgp::test::rr {
namespace {

using peers::Process;
using peers::TempDir;

// Writes a full block for each client, with no shared group. In TOML `[[neighbors]]` opens a new
// list element and the `[neighbors.…]` tables after it belong to that element, so the order of
// these lines matters.
std::string config_text(const ReflectorConfig& c) {
  std::ostringstream out;
  // The address list confines the BGP listener to the run's address.
  out << "[global.config]\n  as = " << c.asn << "\n  router-id = \"" << c.address << "\"\n  port = " << c.port
      << "\n  local-address-list = [\"" << c.address << "\"]\n";
  for (const auto& client : c.clients) {
    out << "[[neighbors]]\n  [neighbors.config]\n    neighbor-address = \"" << client << "\"\n    peer-as = " << c.asn
        << "\n";
    // gobgpd waits for the clients to open the sessions.
    out << "  [neighbors.transport.config]\n    passive-mode = true\n";
    out << "  [neighbors.route-reflector.config]\n    route-reflector-client = true\n"
        << "    route-reflector-cluster-id = \"" << c.address << "\"\n";
    // Naming the one family explicitly keeps an IPv6 run from depending on a default family.
    out << "  [[neighbors.afi-safis]]\n    [neighbors.afi-safis.config]\n      afi-safi-name = \""
        << (c.v6 ? "ipv6-unicast" : "ipv4-unicast") << "\"\n";
  }
  return out.str();
}

class GoBgpReflector final : public Reflector {
 public:
  explicit GoBgpReflector(ReflectorConfig config) : config_(std::move(config)), dir_("cvbgp-rr-gobgp") {}

  base::Result<void> start() {
    // The port must be known in advance, since cli() passes the same number to the client program;
    // 0 would leave it nothing to connect to.
    if (config_.api_port == 0) return base::fail("gobgpd needs an API port");
    // Has to be set before the first cli() call, which is the probe below.
    api_port_ = config_.api_port;
    peers::write_file(dir_.path() / "gobgpd.toml", config_text(config_));
    process_.emplace(std::vector<std::string>{"/usr/bin/gobgpd", "-f", (dir_.path() / "gobgpd.toml").string(),
                                              "--api-hosts", fmt::format("{}:{}", config_.address, api_port_),
                                              "--pprof-disable", "-l", "warn"},
                     dir_.path() / "gobgpd.log");
    // `gobgp global` goes through the API, so exit status 0 shows that the API listener answers,
    // not that any neighbour is connected.
    bool up = peers::wait_until([&] { return cli({"global"}).status == 0; }, std::chrono::seconds(10));
    if (!up) return base::fail("gobgpd did not start: {}", log());
    return {};
  }

  pid_t pid() const override { return process_->pid(); }

  // Returns once the soft reset command has ended, or at the first step that fails; steps done
  // before the failure stay in force.
  base::Result<void> change_policy_and_soft_reset() override {
    // The upper 16 bits come before the colon and the lower 16 after it, so 0xFDE80064 would give
    // 65000:100.
    auto marker = fmt::format("{}:{}", kMarker >> 16, kMarker & 0xffff);
    // Each step uses what the one before it made: the statement, then a policy of the same name
    // that holds it, then its place in the global import, then the reset that applies it to paths
    // already received. The statement has no condition, so it meets every path, and `default
    // accept` lets the paths in after the community is added.
    std::vector<std::vector<std::string>> steps{
        {"policy", "statement", "cv-mark", "add", "action", "community", "add", marker},
        {"policy", "add", "cv-mark", "cv-mark"},
        {"global", "policy", "import", "add", "cv-mark", "default", "accept"},
        {"neighbor", "all", "softreset", "-a", config_.v6 ? "ipv6" : "ipv4"},
    };
    for (const auto& step : steps) {
      // The soft reset answers only when done, minutes at a full table.
      auto done = cli(step, std::chrono::seconds(1800));
      // A command may fail without printing anything; the exit status then stands in, so that the
      // error is not blank.
      if (done.status != 0)
        return base::fail("gobgp {}: {}", fmt::join(step, " "),
                          done.output.empty() ? fmt::format("exit status {}", done.status) : done.output);
    }
    return {};
  }

  std::string log() override { return peers::read_file(dir_.path() / "gobgpd.log"); }

 private:
  // Runs one gobgp command against this instance, found by address and API port. The short default
  // suits queries and policy edits; the soft reset passes its own limit.
  peers::CommandResult cli(std::vector<std::string> args,
                           std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::vector<std::string> argv{"/usr/bin/gobgp", "-u", config_.address, "-p", std::to_string(api_port_)};
    argv.insert(argv.end(), args.begin(), args.end());
    return peers::run_command(argv, timeout);
  }

  ReflectorConfig config_;
  TempDir dir_;
  // Stays 0 until start() copies it from the configuration.
  std::uint16_t api_port_ = 0;
  // Destroyed before dir_, which holds its configuration and log, because members go in reverse
  // order of declaration.
  std::optional<Process> process_;
};

}  // namespace

base::Result<std::unique_ptr<Reflector>> start_gobgp_reflector(const ReflectorConfig& config) {
  auto gobgp = std::make_unique<GoBgpReflector>(config);
  // start() has already copied the log into the error, which therefore outlives the reflector
  // destroyed here.
  if (auto started = gobgp->start(); !started) return base::fail(started.error());
  return gobgp;
}

}  // namespace cvbgp::test::rr
