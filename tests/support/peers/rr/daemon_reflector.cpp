// The whole cv-bgp daemon as the reflector: the built executable in central
// mode from a generated configuration, its state in a fresh folder, so that
// it holds the seeded default policy rules and community groups of a first
// start. Every neighbour is an `ibgp_neighbors` entry (a route-reflector
// client with the reflector enabled).
//
// Ready once the delayed policy application after the state load has run:
// the admin API's compile status then names a time (before, the zero time),
// and the daemon has gone idle after it. The policy change is a new import
// rule through the admin API that adds the marker to every path of the
// sessions' AS; the daemon compiles it and soft-resets every peer itself.
//
// The admin API and the metrics listen on fixed ports of the run's address:
// at log level warn the daemon does not log the "bound" lines that would
// name a port 0 listener's real port.
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/http_test_client.hpp"
#include "support/peers/process.hpp"
#include "support/peers/rr/process_stats.hpp"
#include "support/peers/rr/received_table.hpp"
#include "support/peers/rr/reflector.hpp"
#include "support/standin_sign_in.hpp"

namespace cvbgp::test::rr {
namespace {

using peers::Process;
using peers::TempDir;
using Json = nlohmann::json;

constexpr std::string_view kStandinLine = "local trial sign-in on http://127.0.0.1:";
constexpr std::string_view kRoaFeed = "/bench/vrps.json";
constexpr std::string_view kNotApplied = "0001-01-01T00:00:00Z";
constexpr auto kStartWait = std::chrono::seconds(120);  // a sanitized build starts slowly
// The delayed policy application runs 15 s after the state load.
constexpr auto kApplicationWait = std::chrono::seconds(120);

std::string random_secret() {
  std::random_device device;
  return fmt::format("{:08x}{:08x}{:08x}{:08x}", device(), device(), device(), device());
}

std::string config_text(const ReflectorConfig& c, std::uint16_t standin_port) {
  std::ostringstream out;
  out << "mode: central\n";
  out << "server:\n  asn: " << c.asn << "\n  router_id: " << c.address << "\n  listen_port: " << c.port << "\n";
  out << "admin:\n  listen: " << c.address << ":" << c.api_port << "\n";
  out << "oauth:\n  client_id: cv-bgp-bench\n  client_secret: ${CV_BGP_BENCH_OAUTH_SECRET}\n"
      << fmt::format("  callback_url: http://{}:{}/auth/callback\n", c.address, c.api_port)
      << fmt::format("  auth_url: http://127.0.0.1:{}/authorize\n", standin_port)
      << fmt::format("  token_url: http://127.0.0.1:{}/v1/oauth/token\n", standin_port)
      << fmt::format("  userinfo_url: http://127.0.0.1:{}/v1/account\n", standin_port);
  out << "route_reflector:\n  enabled: true\n  cluster_id: " << c.address << "\n";
  out << "ibgp_neighbors:\n";
  for (std::size_t i = 0; i < c.clients.size(); ++i)
    out << "  - ip: " << c.clients[i] << "\n    name: " << (i == 0 ? "source" : fmt::format("client-{}", i)) << "\n";
  out << "metrics:\n  enabled: true\n  listen: " << c.address << ":" << c.metrics_port << "\n";
  out << "logging:\n  level: warn\n  format: console\n";
  // The validator runs even when RPKI is off: it reads the stand-in's empty feed.
  out << fmt::format("rpki:\n  enabled: false\n  validator_url: http://127.0.0.1:{}{}\n", standin_port, kRoaFeed);
  out << "irr:\n  enabled: false\n";
  out << "update:\n  enabled: false\n";
  out << "control_plane:\n  enabled: false\n";
  return out.str();
}

class DaemonReflector final : public Reflector {
 public:
  explicit DaemonReflector(ReflectorConfig config) : config_(std::move(config)), dir_("cvbgp-rr-daemon") {}

  base::Result<void> start() {
    if (config_.api_port == 0 || config_.metrics_port == 0)
      return base::fail("the daemon needs admin and metrics ports");
    const auto secret = random_secret();
    // The secret through the environment: a command line is visible to every local user.
    const auto standin_log = dir_.path() / "standin.log";
    standin_.emplace(std::vector<std::string>{config_.standin_program.string(), "-listen", "127.0.0.1:0", "-client-id",
                                              "cv-bgp-bench", "-roa-feed", std::string(kRoaFeed)},
                     standin_log, std::map<std::string, std::string>{{"CVBGP_STANDIN_CLIENT_SECRET", secret}});
    std::uint16_t standin_port = 0;
    peers::wait_until(
        [&] {
          auto text = peers::read_file(standin_log);
          if (auto at = text.find(kStandinLine); at != std::string::npos)
            standin_port = static_cast<std::uint16_t>(std::atoi(text.c_str() + at + kStandinLine.size()));
          return standin_port != 0 || !standin_->running();
        },
        std::chrono::seconds(20));
    if (standin_port == 0) return base::fail("cvbgp-oauth-standin did not start: {}", peers::read_file(standin_log));

    for (auto* d : {"config-history", "keys"}) ::mkdir((dir_.path() / d).c_str(), 0700);
    auto config_path = dir_.path() / "central.yaml";
    peers::write_file(config_path, config_text(config_, standin_port));
    ::chmod(config_path.c_str(), 0600);
    std::map<std::string, std::string> env{{"CV_BGP_STATE", (dir_.path() / "state.json").string()},
                                           {"CV_BGP_CONFIG_HISTORY", (dir_.path() / "config-history").string()},
                                           {"CV_BGP_KEY_DIR", (dir_.path() / "keys").string()},
                                           {"CV_BGP_BENCH_OAUTH_SECRET", secret}};
    daemon_.emplace(std::vector<std::string>{config_.daemon_program.string(), "-config", config_path.string()},
                    dir_.path() / "daemon.log", std::move(env));

    bool serving = peers::wait_until(
        [&] { return get("/health").status == 200 || !daemon_->running(); }, kStartWait);
    if (!serving || !daemon_->running()) return base::fail("cv-bgp did not start: {}", log());
    auto session = sign_in_with_standin(config_.api_port, config_.address);
    if (!session) return base::fail("sign-in through the stand-in failed: {}", log());
    cookie_ = "bgp_session=" + *session;

    std::string applied;
    bool done = peers::wait_until(
        [&] {
          auto status = get("/api/policies/compile-status");
          if (status.status == 200 && status.body.is_object() && status.body["applied_at"].is_string())
            applied = status.body["applied_at"].get<std::string>();
          return (!applied.empty() && applied != kNotApplied) || !daemon_->running();
        },
        kApplicationWait);
    if (!done || !daemon_->running()) return base::fail("the delayed policy application did not run: {}", log());
    if (auto idle = wait_idle(daemon_->pid(), kApplicationWait); !idle) return base::fail(idle.error());
    return {};
  }

  pid_t pid() const override { return daemon_->pid(); }
  std::vector<pid_t> helper_pids() const override { return {standin_->pid()}; }

  base::Result<void> change_policy_and_soft_reset() override {
    Json rule{
        {"name", "Bench marker"},
        {"description", "Tags every path of the benchmark's sessions"},
        {"direction", "import"},
        {"priority", 300},
        {"is_enabled", true},
        {"match_all", true},
        {"conditions", Json::array({{{"type", "neighbor_asn"}, {"value", std::to_string(config_.asn)}}})},
        {"actions", Json::array({{{"type", "add_community"},
                                  {"value", fmt::format("{}:{}", kMarker >> 16, kMarker & 0xffff)}}})},
    };
    auto created = call("POST", "/api/policies", rule.dump(), std::chrono::seconds(600));
    if (created.status != 201) return base::fail("POST /api/policies: {} {}", created.status, created.body.dump());
    auto status = get("/api/policies/compile-status");
    if (status.body.is_object() && status.body.contains("errors"))
      return base::fail("the marker rule did not compile: {}", status.body.dump());
    return {};
  }

  std::string log() override {
    return peers::read_file(dir_.path() / "daemon.log") + peers::read_file(dir_.path() / "standin.log");
  }

 private:
  struct Answer {
    int status = 0;
    Json body;
  };

  Answer call(std::string_view method, std::string_view target, std::string body = {},
              std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    HttpConnection c(config_.api_port, timeout, {}, config_.address);
    if (!c.connected()) return {};
    std::vector<std::pair<std::string, std::string>> headers{
        {"Host", fmt::format("{}:{}", config_.address, config_.api_port)}, {"Content-Type", "application/json"}};
    if (!cookie_.empty()) headers.emplace_back("Cookie", cookie_);
    auto r = c.request(method, target, std::move(headers), std::move(body));
    if (!r) return {};
    return {r->status, Json::parse(r->body, nullptr, false)};
  }
  Answer get(std::string_view target) { return call("GET", target); }

  ReflectorConfig config_;
  TempDir dir_;
  std::string cookie_;
  // The daemon stops first: it may still ask the stand-in.
  std::optional<Process> standin_;
  std::optional<Process> daemon_;
};

}  // namespace

base::Result<std::unique_ptr<Reflector>> start_daemon_reflector(const ReflectorConfig& config) {
  if (config.daemon_program.empty() || config.standin_program.empty())
    return base::fail("no cv-bgp or cvbgp-oauth-standin program given");
  auto r = std::make_unique<DaemonReflector>(config);
  if (auto started = r->start(); !started) return base::fail(started.error().wrap("cv-bgp daemon"));
  return r;
}

}  // namespace cvbgp::test::rr
