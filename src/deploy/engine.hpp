// The deployment engine: one record per edge installation target, its key
// pair and secret, the host-key pin, and the six-step run that installs the
// edge over SSH.
//
//   deploy::Engine engine;
//   engine.key_dir = "/opt/cv-bgp/keys";
//   engine.on_update = [&](const Deployment& d) { save(); broadcast(d); };
//   auto d = engine.new_deployment("Amsterdam 1", "AMS1", "Amsterdam", "192.0.2.7", 0, "");
//   show(install_command(*d));                    // the operator authorises the key
//   auto facts = engine.test(d->id);              // "ready"
//   engine.start(ctx, d->id, run_config, on_done);  // "deploying" ... "deployed"
//
// Every change goes through one lock and is reported through `on_update`
// after the lock is released. Everything handed out is a deep copy. test()
// and the runs block on the network: call test() on a worker pool; start()
// returns at once and runs on a thread of its own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "deploy/deployment.hpp"
#include "deploy/remote.hpp"
#include "junos/client.hpp"

namespace cvbgp::deploy {

// What the caller of a run supplies.
struct RunConfig {
  // The edge configuration for the target: (primary IP, BGP port, install directory).
  std::function<std::string(const std::string& primary_ip, std::int64_t bgp_port, const std::string& install_dir)>
      config_yaml;
  std::string binary_path;  // the executable to upload
};

// The six step names, in run order.
inline constexpr const char* kStepNames[] = {"connect",      "preflight",       "upload binary",
                                             "write config", "install service", "start & verify"};

class Engine {
 public:
  using Update = std::function<void(const Deployment&)>;
  using Done = std::function<void(const Deployment&)>;
  // Opens the connection of a test or a run; empty: dial() over SSH.
  using Dialer = std::function<base::Result<std::unique_ptr<Remote>>(const std::string& id)>;

  std::string key_dir;
  std::chrono::milliseconds timeout = std::chrono::seconds(20);  // TCP connect of a dial
  Update on_update;  // may be unset
  Dialer dialer;
  // The health wait's time and pauses; a pause ends early when the run's
  // context does. It must outlive the runs.
  base::Clock* clock = &base::Clock::real();

  Engine();
  ~Engine();  // shut_down(), then waits for the runs still going
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Fails with "invalid user", "invalid short name" or "invalid port"
  // before anything is made, else with the first failing step
  // ("create key dir: ...", ...).
  base::Result<Deployment> new_deployment(const std::string& name, const std::string& short_name,
                                          const std::string& location, const std::string& host, std::int64_t port,
                                          const std::string& user);
  // Records read from the state file; "deploying" becomes "failed". No callback.
  void import(std::vector<Deployment> records);
  std::optional<Deployment> get(const std::string& id) const;
  // Newest first.
  std::vector<Deployment> list() const;
  void set_edge_id(const std::string& id, const std::string& edge_id);
  // Removes the record and its key file; no callback.
  bool remove(const std::string& id);
  // Applies `change` under the lock, stamps updated_at, then reports a copy.
  bool mutate(const std::string& id, const std::function<void(Deployment&)>& change);

  // An open SSH connection with the deployment's key; the host key is pinned
  // at first contact (through mutate, before the login is tried) and must
  // match afterwards.
  base::Result<std::unique_ptr<junos::Client>> dial(const std::string& id);

  // Connects, gathers the facts and stores them; "pending_key" becomes "ready".
  base::Result<HostFacts> test(const std::string& id);
  // Marks the record "deploying" with six pending steps and starts the run
  // on a thread of its own. `on_done` follows a successful run only.
  base::Result<void> start(const base::Context& ctx, const std::string& id, RunConfig config, Done on_done);

  // The central is stopping: no run starts, records no longer change, and a
  // run ends before its next step, with nothing more reported, so the state
  // file keeps it "deploying" and the next start fails it.
  void shut_down();
  // Blocks until every run started has ended, its on_done included.
  void wait_for_runs();

 private:
  base::Result<std::unique_ptr<Remote>> open_remote(const std::string& id);
  base::Result<void> run_deploy(const base::Context& ctx, const std::string& id, const RunConfig& config);
  void set_step(const std::string& id, const std::string& step, const std::function<void(Step&)>& change);

  bool halted() const;

  mutable std::mutex mu_;
  std::map<std::string, Deployment> items_;
  bool halted_ = false;  // under mu_

  std::mutex runs_mu_;
  std::condition_variable runs_cv_;
  int runs_ = 0;
};

}  // namespace cvbgp::deploy
