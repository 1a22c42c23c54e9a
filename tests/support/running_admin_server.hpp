// An admin server over an in-memory speaker, with its files in a scratch
// directory, optionally serving on 127.0.0.1 (a free port). Header-only; the
// test links cvbgp_api.
//
// Building a second one on the same directory is a restart on the same
// state file.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "api/server.hpp"
#include "base/worker_pool.hpp"
#include "bgp/server.hpp"
#include "support/eventually.hpp"
#include "support/fake_speaker.hpp"
#include "tavrin/syncer.hpp"

namespace cvbgp::test {

struct AdminServerOptions {
  bool listen = true;
  std::chrono::steady_clock::duration delayed_start = std::chrono::hours(1);  // never, unless a test asks
  // The rest before neighbour changes compile the policy rules again; none
  // (never), unless a test asks: a wait left on a test's manual clock would
  // outlive the server's executor.
  std::optional<std::chrono::steady_clock::duration> policy_recompile_quiet;
  http::ServerOptions listener = api::listener_options();
  std::uint32_t asn = 65000;
  std::string state_file;  // empty: "state.json" in the directory
  // Runs on the speaker before the admin server is built (to make calls fail).
  std::function<void(FakeSpeaker&)> prepare_speaker;
  std::shared_ptr<tavrin::Syncer> syncer;  // the legacy syncer; null: none, as new_server allows
  std::string binary_file;  // the executable edges update from; empty: the default path
  base::Clock* clock = nullptr;  // the adoption tokens' clock; null: the real one
};

class RunningAdminServer {
 public:
  explicit RunningAdminServer(const std::string& dir, AdminServerOptions options = {})
      : work_(io_.get_executor()), pool_(2), speaker_(std::make_shared<FakeSpeaker>()) {
    if (options.prepare_speaker) options.prepare_speaker(*speaker_);
    bgp_ = std::make_shared<bgp::Server>(bgp::ServerConfig{.asn = options.asn, .router_id = "192.0.2.254"}, speaker_);
    api::Runtime runtime{
        .executor = io_.get_executor(),
        .pool = &pool_,
        .version = "test-version",
        .paths = api::Paths::with(options.state_file.empty() ? dir + "/state.json" : options.state_file, dir + "/config-history", dir + "/keys"),
        .delayed_start = options.delayed_start,
        .policy_recompile_quiet = options.policy_recompile_quiet,
        .listener = options.listener,
        .clock = options.clock,
    };
    if (!options.binary_file.empty()) runtime.paths.binary_file = options.binary_file;
    server_ = api::new_server(std::move(runtime), bgp_, options.syncer, "", "", "", "", "", "");
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
    if (options.listen) start_listening();
  }
  ~RunningAdminServer() {
    if (server_) (void)server_->shutdown(base::Context::background());
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
    pool_.stop();
    pool_.join();
    server_.reset();
    bgp_->stop();
  }
  RunningAdminServer(const RunningAdminServer&) = delete;
  RunningAdminServer& operator=(const RunningAdminServer&) = delete;

  // For servers made with `listen` false, after adding test routes.
  void start_listening() {
    boost::asio::co_spawn(
        io_, [s = server_]() -> boost::asio::awaitable<void> { (void)co_await s->listen("127.0.0.1:0"); },
        boost::asio::detached);
    (void)eventually([&] { return server_->listening_on().has_value(); }, std::chrono::seconds(5));
    if (!server_->listening_on()) throw std::runtime_error("admin server did not start listening");
  }

  std::uint16_t port() const { return server_->listening_on()->port(); }
  api::Server& server() { return *server_; }
  // Hands the server over, for a test that lets it go while the threads run.
  std::shared_ptr<api::Server> take_server() { return std::move(server_); }
  bgp::Server& bgp() { return *bgp_; }
  FakeSpeaker& speaker() { return *speaker_; }
  base::WorkerPool& pool() { return pool_; }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  base::WorkerPool pool_;
  std::shared_ptr<FakeSpeaker> speaker_;
  std::shared_ptr<bgp::Server> bgp_;
  std::shared_ptr<api::Server> server_;
  std::vector<std::thread> threads_;
};

}  // namespace cvbgp::test
