// The admin listener under 200 concurrent connections: 100 busy keep-alive
// clients (wrk), 40 that connect and send nothing, 40 half-open ones that
// sent part of a request and closed their side, and 20 that write a request
// one byte at a time. /health must keep answering. Bounded to a few seconds;
// the figures are printed, never asserted.
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "base/chrono_literals.hpp"
#include "base/log.hpp"
#include "support/http_test_client.hpp"
#include "support/process.hpp"
#include "support/running_admin_server.hpp"
#include "support/scratch_dir.hpp"

namespace cvbgp::api {
namespace {

constexpr const char* kWrk = "/usr/bin/wrk";

// Sockets held open for the whole run.
class IdleClients {
 public:
  IdleClients(std::uint16_t port, int silent, int half_open) {
    for (int i = 0; i < silent + half_open; ++i) {
      auto s = std::make_unique<boost::asio::ip::tcp::socket>(io_);
      boost::system::error_code ec;
      s->connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
      if (ec) continue;
      if (i >= silent) {
        boost::asio::write(*s, boost::asio::buffer(std::string_view("GET /health HTTP/1.1\r\nHost: x\r\n")), ec);
        s->shutdown(boost::asio::ip::tcp::socket::shutdown_send, ec);
      }
      sockets_.push_back(std::move(s));
    }
  }
  std::size_t opened() const { return sockets_.size(); }

 private:
  boost::asio::io_context io_;
  std::vector<std::unique_ptr<boost::asio::ip::tcp::socket>> sockets_;
};

// Writers that send a request one byte every 50 ms until told to stop.
class SlowWriters {
 public:
  SlowWriters(std::uint16_t port, int count) {
    for (int i = 0; i < count; ++i) {
      threads_.emplace_back([this, port] {
        const std::string request = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Padding: " + std::string(200, 'p') + "\r\n\r\n";
        test::HttpConnection c(port, 200ms);
        for (std::size_t at = 0; c.connected() && !stop_ && at < request.size(); ++at) {
          if (!c.send_raw(request.substr(at, 1))) {
            ++cut_off_;
            return;
          }
          std::this_thread::sleep_for(50ms);
        }
      });
    }
  }
  ~SlowWriters() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }
  int cut_off() const { return cut_off_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> cut_off_{0};
  std::vector<std::thread> threads_;
};

// The word after `label` in wrk's report.
std::string figure(const std::string& text, const std::string& label) {
  auto at = text.find(label);
  if (at == std::string::npos) return "?";
  at = text.find_first_not_of(" \t", at + label.size());
  auto end = text.find_first_of(" \t\n", at);
  return text.substr(at, end - at);
}

TEST(AdminLoad, HealthKeepsAnsweringUnderTwoHundredConnections) {
  ASSERT_TRUE(std::filesystem::exists(kWrk)) << "wrk is not installed (scripts/deps/admin.txt)";
  base::log::configure(base::log::Level::warn, base::log::Format::json, base::log::fd_sink(2));
  test::ScratchDir dir;
  test::RunningAdminServer admin(dir.path());

  IdleClients idle(admin.port(), 40, 40);
  SlowWriters slow(admin.port(), 20);

  std::string out, err;
  const std::string url = "http://127.0.0.1:" + std::to_string(admin.port()) + "/health";
  int rc = test::Process::run({.args = {kWrk, "-t2", "-c100", "-d3s", "--latency", url}}, &out, &err, 30s);
  ASSERT_EQ(rc, 0) << err;

  // Answers to a fresh client while every other connection is still open.
  auto r = test::http_request(admin.port(), "GET", "/health");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(out.find("Non-2xx"), std::string::npos) << out;

  std::printf("admin /health under load: %s requests/s, latency avg %s, p99 %s; %zu idle and half-open "
              "connections held, 20 slow writers (%d cut off by the server)\n%s",
              figure(out, "Requests/sec:").c_str(), figure(out, "Latency").c_str(),
              figure(out, "99%").c_str(), idle.opened(), slow.cut_off(), out.c_str());
}

}  // namespace
}  // namespace cvbgp::api
