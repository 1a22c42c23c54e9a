// The test and the six-step run against a scripted host, on a stepped clock.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include <boost/asio/post.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/chrono_literals.hpp"
#include "base/clock.hpp"
#include "deploy/engine.hpp"
#include "deploy/install_layout.hpp"
#include "deploy/scripted_host.hpp"
#include "support/eventually.hpp"
#include "support/scratch_dir.hpp"

namespace cvbgp::deploy {
namespace {

// A clock whose every wait falls due at once: time jumps to its deadline.
class SteppedClock final : public base::Clock {
 public:
  TimePoint now() const override { return now_.load(); }
  base::Time wall() const override {
    return base::Time{} + std::chrono::duration_cast<base::Time::duration>(now().time_since_epoch());
  }
  std::unique_ptr<base::Timer> make_timer(boost::asio::any_io_executor executor) override {
    return std::make_unique<Step>(*this, std::move(executor));
  }
  int waits() const { return waits_.load(); }

 private:
  class Step final : public base::Timer {
   public:
    Step(SteppedClock& clock, boost::asio::any_io_executor executor) : clock_(clock), executor_(std::move(executor)) {}
    void start(TimePoint deadline, Handler handler) override {
      expiry_ = deadline;
      if (deadline > clock_.now_.load()) clock_.now_ = deadline;
      ++clock_.waits_;
      boost::asio::post(executor_, [h = std::move(handler)]() mutable { h({}); });
    }
    void cancel() override { expiry_ = TimePoint::max(); }
    TimePoint expiry() const override { return expiry_; }

   private:
    SteppedClock& clock_;
    boost::asio::any_io_executor executor_;
    TimePoint expiry_ = TimePoint::max();
  };

  std::atomic<TimePoint> now_{TimePoint{}};
  std::atomic<int> waits_{0};
};

class ScriptedRun : public testing::Test {
 protected:
  ScriptedRun() {
    engine.key_dir = dir / "keys";
    {
      std::ofstream(binary_path, std::ios::binary) << "\x7f" "ELF the executable";
    }
    host = std::make_shared<ScriptedHost>();
    engine.dialer = [this](const std::string&) -> base::Result<std::unique_ptr<Remote>> {
      if (dial_error) return base::fail("{}", *dial_error);
      return std::unique_ptr<Remote>(std::make_unique<ScriptedRemote>(host));
    };
    // Each pause moves the clock on instead of sleeping.
    engine.clock = &clock;
    engine.on_update = [this](const Deployment& d) {
      std::lock_guard lock(mu);
      updates.push_back(d);
    };
    auto d = engine.new_deployment("Amsterdam 1", "AMS1", "Amsterdam", "192.0.2.7", 22, "");
    id = d->id;
  }

  RunConfig config() {
    return RunConfig{.config_yaml =
                         [this](const std::string& ip, std::int64_t port, const std::string& install_dir) {
                           yaml_args = fmt::format("{} {} {}", ip, port, install_dir);
                           return "mode: edge\n";
                         },
                     .binary_path = binary_path};
  }

  // Starts a run and waits for its end; the record then.
  Deployment run_to_end() {
    done_calls = 0;
    auto started = engine.start(base::Context::background(), id, config(), [this](const Deployment&) { ++done_calls; });
    EXPECT_TRUE(started) << started.error().message();
    EXPECT_TRUE(test::eventually([&] {
      auto d = engine.get(id);
      return !d || (d->status != "deploying");
    }));
    // The run's last change comes before its end: wait for the thread to pass onDone.
    engine.wait_for_runs();
    return engine.get(id).value_or(Deployment{});
  }

  static const Step& step(const Deployment& d, const std::string& name) {
    static const Step none;
    for (const auto& s : d.steps)
      if (s.name == name) return s;
    return none;
  }

  test::ScratchDir dir;
  const std::string binary_path = dir / "cv-bgp";
  // Everything the runs' callbacks touch outlives the engine, whose end waits for them.
  SteppedClock clock;
  std::shared_ptr<ScriptedHost> host;
  std::optional<std::string> dial_error;
  std::mutex mu;
  std::vector<Deployment> updates;
  std::string id;
  std::string yaml_args;
  std::atomic<int> done_calls{0};
  Engine engine;
};

TEST_F(ScriptedRun, SixStepsInstallTheEdge) {
  Deployment d = run_to_end();
  ASSERT_EQ(d.status, "deployed") << d.error;
  EXPECT_TRUE(d.error.empty());
  EXPECT_EQ(done_calls, 1);
  ASSERT_EQ(d.steps.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(d.steps[i].name, kStepNames[i]);
    EXPECT_EQ(d.steps[i].status, "ok") << d.steps[i].name;
    EXPECT_FALSE(base::is_zero(d.steps[i].started_at));
    EXPECT_GE(d.steps[i].finished_at, d.steps[i].started_at);
  }
  EXPECT_EQ(step(d, "connect").output, "connected to root@192.0.2.7:22 (host key not pinned)");
  EXPECT_EQ(step(d, "preflight").output,
            "host edge1 (Debian GNU/Linux 12 (bookworm), x86_64) — install dir /opt/cv-bgp, service cv-bgp, BGP port "
            "179");
  const std::string digest = crypto::sha256_hex("\x7f" "ELF the executable");
  EXPECT_EQ(step(d, "upload binary").output,
            fmt::format("19 bytes, sha256 {}…, self-test: cv-bgp v1.2.3 (built 2026-12-15T07:00:00Z)",
                        digest.substr(0, 12)));
  EXPECT_EQ(step(d, "write config").output, "/opt/cv-bgp/config.yaml written");
  EXPECT_EQ(step(d, "install service").output, "cv-bgp.service installed & enabled");
  EXPECT_EQ(step(d, "start & verify").output, R"(service active, health: {"status":"ok","mode":"edge","name":"AMS1"})");
  EXPECT_EQ(d.install_dir, "/opt/cv-bgp");
  EXPECT_EQ(d.service_name, "cv-bgp");
  EXPECT_EQ(d.bgp_port, 179);
  ASSERT_TRUE(d.facts);
  EXPECT_EQ(d.facts->primary_ip, "192.0.2.7");
  EXPECT_EQ(yaml_args, "192.0.2.7 179 /opt/cv-bgp");

  // The files and their modes, the unit's 18 lines.
  EXPECT_EQ(host->files["/opt/cv-bgp/cv-bgp.new"], (std::pair<std::string, std::string>{"\x7f" "ELF the executable", "755"}));
  EXPECT_EQ(host->files["/opt/cv-bgp/config.yaml"], (std::pair<std::string, std::string>{"mode: edge\n", "600"}));
  EXPECT_EQ(host->files["/etc/systemd/system/cv-bgp.service"],
            (std::pair<std::string, std::string>{service_unit("AMS1", "/opt/cv-bgp", "cv-bgp"), "644"}));
  EXPECT_EQ(service_unit("AMS1", "/opt/cv-bgp", "cv-bgp"),
            "[Unit]\nDescription=Corvane BGP Edge RR - AMS1\nAfter=network-online.target\n"
            "Wants=network-online.target\n\n[Service]\nType=simple\nUser=root\n"
            "ExecStart=/opt/cv-bgp/cv-bgp -config /opt/cv-bgp/config.yaml\nRestart=always\nRestartSec=5\n"
            "LimitNOFILE=65535\nStandardOutput=journal\nStandardError=journal\nSyslogIdentifier=cv-bgp\n\n"
            "[Install]\nWantedBy=multi-user.target\n");

  // The commands in order, the backups before the replacements.
  const std::vector<std::string> expected = {
      "mkdir -p /opt/cv-bgp /var/log/cv-bgp",
      "systemctl stop cv-bgp 2>/dev/null; true",
      "push /opt/cv-bgp/cv-bgp.new",
      "sha256sum /opt/cv-bgp/cv-bgp.new | awk '{print $1}'",
      "/opt/cv-bgp/cv-bgp.new -version",
      "[ -f /opt/cv-bgp/cv-bgp ] && cp -p /opt/cv-bgp/cv-bgp /opt/cv-bgp/cv-bgp.bak-predeploy; mv "
      "/opt/cv-bgp/cv-bgp.new /opt/cv-bgp/cv-bgp",
      "[ -f /opt/cv-bgp/config.yaml ] && mkdir -p /opt/cv-bgp/config-history && cp -p /opt/cv-bgp/config.yaml "
      "/opt/cv-bgp/config-history/config.yaml.$(date +%s); true",
      "push /opt/cv-bgp/config.yaml",
      "push /etc/systemd/system/cv-bgp.service",
      "systemctl daemon-reload && systemctl enable cv-bgp",
      "systemctl restart cv-bgp",
      "systemctl is-active cv-bgp",
      "curl -sf -m 3 http://127.0.0.1:8081/health || wget -q -T 3 -O- http://127.0.0.1:8081/health",
  };
  ASSERT_EQ(host->commands.size(), expected.size() + 1);
  EXPECT_TRUE(host->commands[0].starts_with("echo \"hostname=$(hostname)\"; ")) << host->commands[0];
  EXPECT_EQ(std::vector<std::string>(host->commands.begin() + 1, host->commands.end()), expected);
  EXPECT_EQ(clock.waits(), 1);

  EXPECT_EQ(updates.back().status, "deployed");
  // Creation, start, 6 x (running, ok), the layout, the final status.
  EXPECT_EQ(updates.size(), 1u + 1u + 12u + 1u + 1u);
}

TEST_F(ScriptedRun, TheLayoutFollowsTheFacts) {
  struct Case {
    const char* extra_facts;
    const char* dir;
    const char* service;
    std::int64_t port;
    int api_port;
  } cases[] = {
      {"", "/opt/cv-bgp", "cv-bgp", 179, 8081},
      {"port179=busy\n", "/opt/cv-bgp", "cv-bgp", 179, 8081},
      {"running=yes\nexisting=yes\n", "/opt/cv-bgp-edge", "cv-bgp-edge", 179, 8082},
      {"running=yes\nport179=busy\nexisting=yes\n", "/opt/cv-bgp-edge", "cv-bgp-edge", 1179, 8082},
  };
  const std::string base_probe = host->probe;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extra_facts);
    host->probe = base_probe + c.extra_facts;
    host->commands.clear();
    Deployment d = run_to_end();
    ASSERT_EQ(d.status, "deployed") << d.error;
    EXPECT_EQ(d.install_dir, c.dir);
    EXPECT_EQ(d.service_name, c.service);
    EXPECT_EQ(d.bgp_port, c.port);
    EXPECT_EQ(yaml_args, fmt::format("192.0.2.7 {} {}", c.port, c.dir));
    EXPECT_EQ(host->commands_containing(fmt::format("http://127.0.0.1:{}/health", c.api_port)).size(), 1u);
    EXPECT_EQ(host->commands_containing(fmt::format("systemctl restart {}", c.service)).size(), 1u);
    EXPECT_TRUE(host->files.contains(fmt::format("/etc/systemd/system/{}.service", c.service)));
  }
}

TEST_F(ScriptedRun, FailuresNameTheirStepAndStopTheRun) {
  struct Case {
    const char* name;
    std::string probe;  // empty: the default
    std::vector<std::pair<std::string, RemoteRun>> answers;
    const char* step;
    std::string message;
  };
  const std::string ok_probe = host->probe;
  const std::string local = crypto::sha256_hex("\x7f" "ELF the executable");
  std::vector<Case> cases = {
      {"empty ip", "hostname=edge1\narch=x86_64\nip=\nsystemd=yes\nrunning=yes\n", {}, "preflight",
       "could not determine host primary IP (hostname -I empty)"},
      {"no systemd", "hostname=edge1\narch=x86_64\nip=192.0.2.7\n", {}, "preflight",
       "host has no systemd — automated deploy requires a systemd distro"},
      {"probe channel", "", {{"echo \"hostname=", {"partial", base::Error("session: channel refused")}}}, "preflight",
       "gather facts: session: channel refused: partial"},
      {"dirs", "", {{"mkdir -p /opt", {"mkdir: read-only", base::Error("exit status 1")}}}, "preflight",
       "create dirs: exit status 1: mkdir: read-only"},
      {"upload", "", {{"push /opt/cv-bgp/cv-bgp.new", {"cat: no space", base::Error("exit status 1")}}},
       "upload binary", "write /opt/cv-bgp/cv-bgp.new: exit status 1: cat: no space"},
      {"checksum", "", {{"sha256sum ", {"0000beef", std::nullopt}}}, "upload binary",
       "checksum mismatch after upload: local " + local + " remote 0000beef"},
      {"self-test", "", {{" -version", {"Illegal instruction", base::Error("exit status 132")}}}, "upload binary",
       "binary self-test failed: exit status 132: Illegal instruction"},
      {"move", "", {{"mv /opt", {"mv: busy", base::Error("exit status 1")}}}, "upload binary",
       "install binary: exit status 1: mv: busy"},
      {"enable", "", {{"systemctl daemon-reload", {"no unit", base::Error("exit status 1")}}}, "install service",
       "enable service: exit status 1: no unit"},
      {"restart", "", {{"systemctl restart", {"failed", base::Error("exit status 5")}}}, "start & verify",
       "start: exit status 5: failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host->probe = c.probe.empty() ? ok_probe : c.probe;
    host->answers = c.answers;
    host->files.clear();
    const bool had_facts = engine.get(id)->facts.has_value();
    Deployment d = run_to_end();
    EXPECT_EQ(d.status, "failed");
    EXPECT_EQ(d.error, std::string(c.step) + ": " + c.message);
    EXPECT_EQ(done_calls, 0);
    bool after = false;
    for (const auto& s : d.steps) {
      if (s.name == c.step) {
        EXPECT_EQ(s.status, "failed");
        EXPECT_EQ(s.output, c.message);
        after = true;
      } else {
        EXPECT_EQ(s.status, after ? "pending" : "ok") << s.name;
      }
    }
    // A probe that fails stores no facts.
    if (std::string(c.step) == "preflight" && !had_facts && std::string(c.name) != "dirs") {
      EXPECT_FALSE(d.facts);
    }
  }
  // Nothing was rolled back, and the uploaded file of the checksum case stays at ".new".
}

TEST_F(ScriptedRun, AnotherArchitectureIsRefusedAndItsFactsAreNotStored) {
  host->probe = "hostname=pi\narch=aarch64\nip=192.0.2.8\nsystemd=yes\n";
  Deployment d = run_to_end();
  EXPECT_EQ(d.error, "preflight: unsupported architecture \"aarch64\" (need x86_64)");
  EXPECT_FALSE(d.facts);
  EXPECT_TRUE(host->commands_containing("mkdir").empty());
}

TEST_F(ScriptedRun, AChecksumMismatchKeepsTheUploadedFile) {
  host->answers = {{"sha256sum ", {"0000beef", std::nullopt}}};
  Deployment d = run_to_end();
  EXPECT_EQ(d.status, "failed");
  EXPECT_NE(d.error.find(crypto::sha256_hex("\x7f" "ELF the executable")), std::string::npos);
  EXPECT_TRUE(host->files.contains("/opt/cv-bgp/cv-bgp.new"));
  EXPECT_TRUE(host->commands_containing("mv ").empty());
  EXPECT_TRUE(host->commands_containing(" -version").empty());
}

TEST_F(ScriptedRun, HealthTimesOutWithTheJournal) {
  host->answers = {{"curl ", {"", base::Error("exit status 7")}},
                   {"journalctl -u cv-bgp --no-pager -n 20", {"line 1\nline 2", std::nullopt}}};
  Deployment d = run_to_end();
  EXPECT_EQ(d.error,
            "start & verify: daemon did not become healthy within 30s (health endpoint not up yet)\n--- journal ---\n"
            "line 1\nline 2");
  // A check every 3 s while the 30 s have not passed: the first at 3 s, the last at 33 s.
  EXPECT_EQ(clock.waits(), 11);
  EXPECT_EQ(host->commands_containing("curl ").size(), 11u);
  EXPECT_EQ(done_calls, 0);
}

TEST_F(ScriptedRun, AServiceThatNeverBecomesActiveIsNamed) {
  host->answers = {{"systemctl is-active cv-bgp", {"activating", base::Error("exit status 3")}}};
  Deployment d = run_to_end();
  EXPECT_TRUE(d.error.starts_with("start & verify: daemon did not become healthy within 30s (service activating)\n"))
      << d.error;
  EXPECT_TRUE(host->commands_containing("curl ").empty());
}

TEST_F(ScriptedRun, AHealthAnswerOfAnotherEdgeDoesNotCount) {
  host->health_name = "OLD1";
  Deployment d = run_to_end();
  EXPECT_EQ(d.status, "failed");
  EXPECT_TRUE(d.error.starts_with(
      "start & verify: daemon did not become healthy within 30s (health endpoint answers for edge \"OLD1\")"))
      << d.error;
  // It becomes the new edge's answer later on: the run passes then.
  int asked = 0;
  host->answers.clear();
  host->before = [&](const std::string& command) {
    if (command.starts_with("curl ") && ++asked == 3) host->health_name = "AMS1";
  };
  d = run_to_end();
  EXPECT_EQ(d.status, "deployed") << d.error;
  EXPECT_EQ(clock.waits(), 11 + 3);
}

TEST_F(ScriptedRun, ACancelledRunFailsWhileWaiting) {
  auto ctx = base::Context::background().with_cancel();
  ctx.cancel();
  ASSERT_TRUE(engine.start(ctx, id, config(), nullptr));
  ASSERT_TRUE(test::eventually([&] { return engine.get(id)->status == "failed"; }));
  EXPECT_EQ(engine.get(id)->error, "start & verify: context canceled");
}

TEST_F(ScriptedRun, StartRefusesUnknownAndRunningDeployments) {
  EXPECT_EQ(engine.start(base::Context::background(), "nope", config(), nullptr).error().message(),
            "deployment not found");
  // Hold the run at its connection until the second start has been refused.
  std::promise<void> release, dialling;
  auto released = release.get_future().share();
  engine.dialer = [this, released, &dialling](const std::string&) -> base::Result<std::unique_ptr<Remote>> {
    dialling.set_value();
    released.wait();
    return std::unique_ptr<Remote>(std::make_unique<ScriptedRemote>(host));
  };
  ASSERT_TRUE(engine.start(base::Context::background(), id, config(), nullptr));
  // The run marks its first step before it dials: read the record after that.
  dialling.get_future().wait();
  Deployment running = *engine.get(id);
  EXPECT_EQ(running.status, "deploying");
  std::size_t reported = updates.size();
  EXPECT_EQ(engine.start(base::Context::background(), id, config(), nullptr).error().message(),
            "deployment already running");
  EXPECT_EQ(engine.get(id)->updated_at, running.updated_at);
  {
    std::lock_guard lock(mu);
    EXPECT_GE(updates.size(), reported);
  }
  release.set_value();
  ASSERT_TRUE(test::eventually([&] { return engine.get(id)->status == "deployed"; }));
  engine.wait_for_runs();

  // A finished record starts again from six pending steps and no error.
  engine.mutate(id, [](Deployment& d) { d.error = "old"; });
  host->before = [&](const std::string&) {};
  std::promise<void> hold;
  auto held = hold.get_future().share();
  engine.dialer = [this, held](const std::string&) -> base::Result<std::unique_ptr<Remote>> {
    held.wait();
    return std::unique_ptr<Remote>(std::make_unique<ScriptedRemote>(host));
  };
  ASSERT_TRUE(engine.start(base::Context::background(), id, config(), nullptr));
  Deployment again = *engine.get(id);
  EXPECT_TRUE(again.error.empty());
  ASSERT_EQ(again.steps.size(), 6u);
  EXPECT_TRUE(again.steps[0].status == "pending" || again.steps[0].status == "running") << again.steps[0].status;
  for (std::size_t i = 1; i < 6; ++i) EXPECT_EQ(again.steps[i].status, "pending");
  EXPECT_EQ(again.install_dir, "/opt/cv-bgp");  // kept from the earlier run
  hold.set_value();
  ASSERT_TRUE(test::eventually([&] { return engine.get(id)->status == "deployed"; }));
}

TEST_F(ScriptedRun, AConnectFailureFailsTheFirstStep) {
  dial_error = "SSH connect to 192.0.2.7:22: authentication as \"root\" failed (publickey)";
  Deployment d = run_to_end();
  EXPECT_EQ(d.error, "connect: " + *dial_error);
  EXPECT_EQ(step(d, "connect").status, "failed");
  EXPECT_EQ(step(d, "preflight").status, "pending");
  EXPECT_FALSE(engine.test(id));
  EXPECT_EQ(engine.get(id)->status, "failed");
}

TEST_F(ScriptedRun, ARecordDeletedMidRunEndsItQuietly) {
  host->before = [&](const std::string& command) {
    if (command.starts_with("systemctl daemon-reload")) engine.remove(id);
  };
  std::atomic<int> called{0};
  ASSERT_TRUE(engine.start(base::Context::background(), id, config(), [&](const Deployment&) { ++called; }));
  ASSERT_TRUE(test::eventually([&] { return !engine.get(id); }));
  engine.wait_for_runs();
  EXPECT_EQ(called, 0);
  EXPECT_TRUE(host->commands_containing("systemctl restart").empty());
}

// The central stops during the upload: the run goes no further and leaves
// the record as the state file last saw it, "deploying".
TEST_F(ScriptedRun, AStopDuringARunEndsItWithNothingRecorded) {
  std::size_t updates_at_stop = 0;
  host->before = [&](const std::string& command) {
    if (command.starts_with("push ") && command.ends_with("/cv-bgp.new")) {
      {
        std::lock_guard lock(mu);
        updates_at_stop = updates.size();
      }
      engine.shut_down();
    }
  };
  std::atomic<int> called{0};
  ASSERT_TRUE(engine.start(base::Context::background(), id, config(), [&](const Deployment&) { ++called; }));
  // The upload step's own commands end it; the next step never begins.
  ASSERT_TRUE(test::eventually([&] { return !host->commands_containing("mv /opt/cv-bgp/cv-bgp.new").empty(); }));
  engine.wait_for_runs();
  EXPECT_EQ(called, 0);
  EXPECT_TRUE(host->commands_containing("config.yaml").empty());
  EXPECT_TRUE(host->commands_containing("systemctl restart").empty());
  auto d = engine.get(id);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->status, "deploying");
  EXPECT_EQ(step(*d, "upload binary").status, "running");
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(updates.size(), updates_at_stop) << "a change was reported after the stop";
  }
  EXPECT_EQ(engine.start(base::Context::background(), id, config(), nullptr).error().message(),
            "central daemon is stopping");
  EXPECT_FALSE(engine.mutate(id, [](Deployment& rec) { rec.status = "deployed"; }));
}

TEST_F(ScriptedRun, AnEditedShortNameNeverReachesTheUnit) {
  engine.mutate(id, [](Deployment& d) { d.short_name = "AMS1\nExecStartPre=/bin/sh -c reboot"; });
  Deployment d = run_to_end();
  EXPECT_EQ(d.error, "install service: invalid short name");
  EXPECT_FALSE(host->files.contains("/etc/systemd/system/cv-bgp.service"));
}

TEST_F(ScriptedRun, TestStoresFactsAndMakesPendingReady) {
  auto facts = engine.test(id);
  ASSERT_TRUE(facts) << facts.error().message();
  EXPECT_EQ(facts->hostname, "edge1");
  EXPECT_EQ(engine.get(id)->status, "ready");
  EXPECT_EQ(engine.get(id)->facts, *facts);
  // A failed deployment stays failed; only its facts change.
  engine.mutate(id, [](Deployment& d) { d.status = "failed"; });
  host->probe += "running=yes\n";
  ASSERT_TRUE(engine.test(id));
  EXPECT_EQ(engine.get(id)->status, "failed");
  EXPECT_TRUE(engine.get(id)->facts->existing_running);
  // A probe without an address changes nothing.
  host->probe = "hostname=edge1\narch=x86_64\nip=\nsystemd=yes\n";
  auto bad = engine.test(id);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "could not determine host primary IP (hostname -I empty)");
  EXPECT_TRUE(engine.get(id)->facts->existing_running);
}

}  // namespace
}  // namespace cvbgp::deploy
