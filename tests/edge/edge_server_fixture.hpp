// An edge server over a BGP server on the in-memory speaker, with its state
// file in a scratch folder and the log captured.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "base/worker_pool.hpp"
#include "bgp/server.hpp"
#include "config/config.hpp"
#include "edge/server.hpp"
#include "support/fake_speaker.hpp"
#include "support/log_capture.hpp"
#include "support/loopback.hpp"
#include "support/manual_clock.hpp"
#include "support/scratch_dir.hpp"

namespace cvbgp::edge {

class EdgeServerTest : public testing::Test {
 private:
  // First, so that it goes last: the clock's pending waits hold handlers
  // that post to it when they are destroyed.
  boost::asio::io_context io_;

 protected:
  EdgeServerTest() : work_(boost::asio::make_work_guard(io_)) {
    cfg.mode = "edge";
    cfg.server.asn = 65550;
    cfg.server.router_id = "10.0.0.2";
    cfg.edge.name = "Amsterdam 1";
    cfg.edge.short_name = "ams1";
    cfg.edge.location = "Amsterdam";
    cfg.edge.central_rr = "10.0.0.1";
    cfg.edge.local_mx = {{"10.0.0.3", "mx1", "local MX one"}, {"10.0.0.4", "mx2", "local MX two"}};
    cfg.edge.api_listen = test::record_address(test::LoopbackNet::kSharedFixtureRecords, 2) + ":8081";
    cfg.edge.state_path = dir / "edge-state.json";
    io_thread_ = std::thread([this] { io_.run(); });
  }

  ~EdgeServerTest() override {
    root.cancel();
    workers_.stop();
    workers_.join();
    work_.reset();
    io_.stop();
    io_thread_.join();
  }

  // The edge server of the current `cfg`, its background work bound to `root`.
  Server& make_edge() {
    edge_ = std::make_unique<Server>(cfg, bgp, io_.get_executor(), workers_);
    edge_->set_root(root);
    return *edge_;
  }

  // The sessions the daemon's start adds first: the central's, then the local routers'.
  void add_start_sessions() {
    if (!cfg.edge.central_rr.empty()) {
      EXPECT_TRUE(bgp->add_ibgp_neighbor(root, cfg.edge.central_rr, "Central RR", "Central Route Reflector"));
    }
    for (const auto& mx : cfg.edge.local_mx) {
      EXPECT_TRUE(bgp->add_ibgp_neighbor(root, mx.ip, mx.name, mx.description));
    }
  }
  // The state file read back and its customers provisioned again, as at start.
  void restore(Server& edge) {
    edge.load_state(root);
    for (const auto& peer : edge.customers()) (void)edge.provision_customer(root, *peer);
  }

  boost::asio::any_io_executor executor() { return io_.get_executor(); }
  base::WorkerPool& workers() { return workers_; }

  void write_state(const std::string& text) const { std::ofstream(cfg.edge.state_path) << text; }
  std::string read_state() const {
    std::ifstream in(cfg.edge.state_path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

  static CustomerPeer customer(std::string address, std::vector<CustomerPrefix> prefixes = {}) {
    return CustomerPeer{.id = "cust-" + address,
                        .name = "customer " + address,
                        .peer_asn = 64512,
                        .peer_type = "customer",
                        .neighbor_ip = std::move(address),
                        .is_enabled = true,
                        .auth_prefixes = std::move(prefixes)};
  }

  // The messages logged, in order.
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& e : logs.events())
      if (e.is_object()) out.push_back(e.value("message", ""));
    return out;
  }

  test::ManualClock clock;  // outlives the edge server that waits on it
  test::ScratchDir dir;
  test::LogCapture logs;
  config::Config cfg;
  std::shared_ptr<test::FakeSpeaker> fake = std::make_shared<test::FakeSpeaker>();
  std::shared_ptr<bgp::Server> bgp = std::make_shared<bgp::Server>(
      bgp::ServerConfig{
          .asn = 65550, .router_id = "10.0.0.2", .listen_port = -1, .cluster_id = "10.0.0.2", .rr_enabled = true},
      fake);
  base::Context root = base::Context::background().with_cancel();

 private:
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::thread io_thread_;
  base::WorkerPool workers_{2};
  std::unique_ptr<Server> edge_;
};

}  // namespace cvbgp::edge
