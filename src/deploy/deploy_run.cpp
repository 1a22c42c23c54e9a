// The connection test and the six-step run of the deployment engine.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/chrono_literals.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/ticker.hpp"
#include "base/time.hpp"
#include "crypto/digest.hpp"
#include "deploy/engine.hpp"
#include "deploy/host_facts_probe.hpp"
#include "deploy/install_layout.hpp"
#include "deploy/target_names.hpp"

namespace cvbgp::deploy {
namespace {

// A hung host can't keep a run "deploying": every command has a limit.
constexpr std::chrono::milliseconds kCommandTimeout = 2min;
constexpr std::chrono::milliseconds kUploadTimeout = 10min;
constexpr std::chrono::milliseconds kHealthPause = 3s;
constexpr std::chrono::milliseconds kHealthWindow = 30s;

std::string failure_of(const RemoteRun& r) { return r.error ? r.error->message() : std::string(); }

base::Result<HostFacts> run_fact_probe(Remote& remote) {
  RemoteRun r = remote.run(fact_probe_command(), kCommandTimeout);
  if (!r.ok()) return base::fail("gather facts: {}: {}", failure_of(r), r.output);
  return parse_host_facts(r.output, base::now());
}

base::Result<std::string> read_local_binary(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::fail("read local binary {}: {}", path, std::strerror(errno));
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return base::fail("read local binary {}: {}", path, std::strerror(errno));
  return content;
}

// The health answer's `name`, or empty when it isn't the edge's JSON.
std::string health_answer_name(const std::string& answer) {
  auto j = base::Json::parse(answer, nullptr, false);
  if (!j.is_object() || !j.contains("name") || !j["name"].is_string()) return {};
  return j["name"].get<std::string>();
}

}  // namespace

void Engine::set_step(const std::string& id, const std::string& step, const std::function<void(Step&)>& change) {
  mutate(id, [&](Deployment& d) {
    auto it = std::ranges::find(d.steps, step, &Step::name);
    if (it != d.steps.end()) change(*it);
  });
}

base::Result<HostFacts> Engine::test(const std::string& id) {
  auto remote = open_remote(id);
  if (!remote) return std::unexpected(remote.error());
  auto facts = run_fact_probe(**remote);
  if (!facts) return facts;
  mutate(id, [&](Deployment& d) {
    d.facts = *facts;
    if (d.status == "pending_key") d.status = "ready";
  });
  return facts;
}

base::Result<void> Engine::start(const base::Context& ctx, const std::string& id, RunConfig config, Done on_done) {
  Deployment copy;
  {
    std::lock_guard lock(mu_);
    auto it = items_.find(id);
    if (halted_) return base::fail("central daemon is stopping");
    if (it == items_.end()) return base::fail("deployment not found");
    if (it->second.status == "deploying") return base::fail("deployment already running");
    Deployment& d = it->second;
    d.status = "deploying";
    d.error.clear();
    d.steps.clear();
    for (const char* name : kStepNames) d.steps.push_back(Step{.name = name, .status = "pending"});
    d.updated_at = base::now();
    copy = d;
  }
  if (on_update) on_update(copy);

  {
    std::lock_guard lock(runs_mu_);
    ++runs_;
  }
  std::thread([this, ctx, id, config = std::move(config), on_done = std::move(on_done)] {
    try {
      auto ran = run_deploy(ctx, id, config);
      // A run cut short by a stop did not deploy, whatever it returned.
      if (ran && on_done && !halted()) {
        if (auto d = get(id)) on_done(*d);
      }
    } catch (const std::exception& e) {
      log::error("Deployment run failed", {{"deployment", id}, {"error", e.what()}});
    }
    std::lock_guard lock(runs_mu_);
    --runs_;
    runs_cv_.notify_all();
  }).detach();
  return {};
}

base::Result<void> Engine::run_deploy(const base::Context& ctx, const std::string& id, const RunConfig& config) {
  // A record deleted mid-run, or a stop, ends the run here with no further change.
  auto gone = []() -> base::Result<void> { return base::fail("deployment removed"); };
  auto exists = [&] { return get(id).has_value() && !halted(); };
  auto begin = [&](const char* step) {
    set_step(id, step, [](Step& s) {
      s.status = "running";
      s.started_at = base::now();
    });
  };
  auto finish = [&](const char* step, const std::string& summary) {
    set_step(id, step, [&](Step& s) {
      s.status = "ok";
      s.output = summary;
      s.finished_at = base::now();
    });
  };
  auto failed = [&](const char* step, const base::Error& e) -> base::Result<void> {
    set_step(id, step, [&](Step& s) {
      s.status = "failed";
      s.output = e.message();
      s.finished_at = base::now();
    });
    mutate(id, [&](Deployment& d) {
      d.status = "failed";
      d.error = fmt::format("{}: {}", step, e.message());
    });
    return base::fail(e);
  };
  auto failedf = [&]<typename... Args>(const char* step, fmt::format_string<Args...> format, Args&&... args) {
    return failed(step, base::Error(fmt::format(format, std::forward<Args>(args)...)));
  };

  // connect
  if (!exists()) return gone();
  begin("connect");
  auto opened = open_remote(id);
  if (!opened) return exists() ? failed("connect", opened.error()) : gone();
  Remote& remote = **opened;
  auto record = get(id);
  if (!record) return gone();
  finish("connect",
         fmt::format("connected to {}@{}:{} (host key {})", record->user, record->host, record->port,
                     record->host_key_fp.empty() ? "not pinned" : record->host_key_fp));

  // preflight
  if (!exists()) return gone();
  begin("preflight");
  auto facts = run_fact_probe(remote);
  if (!facts) return failed("preflight", facts.error());
  if (facts->arch != "x86_64") return failedf("preflight", "unsupported architecture {:?} (need x86_64)", facts->arch);
  const InstallLayout layout = choose_install_layout(*facts);
  const std::string& dir = layout.install_dir;
  const std::string& service = layout.service_name;
  mutate(id, [&](Deployment& d) {
    d.facts = *facts;
    d.install_dir = dir;
    d.service_name = service;
    d.bgp_port = layout.bgp_port;
  });
  if (auto r = remote.run(fmt::format("mkdir -p {} /var/log/cv-bgp", dir), kCommandTimeout); !r.ok())
    return failedf("preflight", "create dirs: {}: {}", failure_of(r), r.output);
  remote.run(fmt::format("systemctl stop {} 2>/dev/null; true", service), kCommandTimeout);
  finish("preflight", fmt::format("host {} ({}, {}) — install dir {}, service {}, BGP port {}", facts->hostname,
                                  facts->os, facts->arch, dir, service, layout.bgp_port));

  // upload binary
  if (!exists()) return gone();
  begin("upload binary");
  auto binary = read_local_binary(config.binary_path);
  if (!binary) return failed("upload binary", binary.error());
  const std::string digest = crypto::sha256_hex(*binary);
  const std::string uploaded = dir + "/cv-bgp.new";
  if (auto pushed = remote.push(*binary, uploaded, "755", kUploadTimeout); !pushed)
    return failed("upload binary", pushed.error());
  auto remote_sum = remote.run(fmt::format("sha256sum {} | awk '{{print $1}}'", uploaded), kCommandTimeout);
  if (!remote_sum.ok()) return failedf("upload binary", "remote sha256: {}", failure_of(remote_sum));
  if (remote_sum.output != digest)
    return failedf("upload binary", "checksum mismatch after upload: local {} remote {}", digest, remote_sum.output);
  auto self_test = remote.run(uploaded + " -version", kCommandTimeout);
  if (!self_test.ok())
    return failedf("upload binary", "binary self-test failed: {}: {}", failure_of(self_test), self_test.output);
  auto moved = remote.run(
      fmt::format("[ -f {0}/cv-bgp ] && cp -p {0}/cv-bgp {0}/cv-bgp.bak-predeploy; mv {1} {0}/cv-bgp", dir, uploaded),
      kCommandTimeout);
  if (!moved.ok()) return failedf("upload binary", "install binary: {}: {}", failure_of(moved), moved.output);
  finish("upload binary",
         fmt::format("{} bytes, sha256 {}…, self-test: {}", binary->size(), digest.substr(0, 12), self_test.output));
  binary->clear();
  binary->shrink_to_fit();

  // write config
  if (!exists()) return gone();
  begin("write config");
  std::string yaml;
  try {
    if (!config.config_yaml) return failedf("write config", "no edge configuration");
    yaml = config.config_yaml(facts->primary_ip, layout.bgp_port, dir);
  } catch (const std::exception& e) {
    return failedf("write config", "edge configuration: {}", e.what());
  }
  remote.run(fmt::format("[ -f {0}/config.yaml ] && mkdir -p {0}/config-history && cp -p {0}/config.yaml "
                         "{0}/config-history/config.yaml.$(date +%s); true",
                         dir),
             kCommandTimeout);
  if (auto pushed = remote.push(yaml, dir + "/config.yaml", "600", kCommandTimeout); !pushed)
    return failed("write config", pushed.error());
  finish("write config", dir + "/config.yaml written");

  // install service
  if (!exists()) return gone();
  begin("install service");
  auto d = get(id);
  if (!d) return gone();
  // A record from an edited state file must not write lines into the unit.
  if (auto plain = check_short_name(d->short_name); !plain) return failed("install service", plain.error());
  if (auto pushed = remote.push(service_unit(d->short_name, dir, service),
                                "/etc/systemd/system/" + service + ".service", "644", kCommandTimeout);
      !pushed)
    return failed("install service", pushed.error());
  if (auto r = remote.run(fmt::format("systemctl daemon-reload && systemctl enable {}", service), kCommandTimeout);
      !r.ok())
    return failedf("install service", "enable service: {}: {}", failure_of(r), r.output);
  finish("install service", service + ".service installed & enabled");

  // start & verify
  if (!exists()) return gone();
  begin("start & verify");
  if (auto r = remote.run(fmt::format("systemctl restart {}", service), kCommandTimeout); !r.ok())
    return failedf("start & verify", "start: {}: {}", failure_of(r), r.output);
  const auto deadline = clock->now() + kHealthWindow;
  const std::string health = fmt::format(
      "curl -sf -m 3 http://127.0.0.1:{0}/health || wget -q -T 3 -O- http://127.0.0.1:{0}/health", layout.api_port);
  std::string last_state;
  while (clock->now() <= deadline) {
    if (!base::block_for(ctx, kHealthPause, *clock)) return failedf("start & verify", "context canceled");
    if (!exists()) return gone();
    auto active = remote.run(fmt::format("systemctl is-active {}", service), kCommandTimeout);
    if (active.output != "active") {
      last_state = "service " + active.output;
      continue;
    }
    auto answer = remote.run(health, kCommandTimeout);
    if (!answer.ok() || answer.output.empty()) {
      last_state = "health endpoint not up yet";
      continue;
    }
    // An older instance on that port must not pass for the new edge.
    if (std::string name = health_answer_name(answer.output); name != d->short_name) {
      last_state = fmt::format("health endpoint answers for edge {:?}", name);
      continue;
    }
    finish("start & verify", "service active, health: " + answer.output);
    mutate(id, [](Deployment& rec) {
      rec.status = "deployed";
      rec.error.clear();
    });
    return {};
  }
  auto journal = remote.run(fmt::format("journalctl -u {} --no-pager -n 20", service), kCommandTimeout);
  return failedf("start & verify", "daemon did not become healthy within 30s ({})\n--- journal ---\n{}", last_state,
                 journal.output);
}

}  // namespace cvbgp::deploy
