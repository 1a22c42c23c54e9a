// The speaker's state behind its pimpl, shared by the files that implement
// its management calls.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "base/error.hpp"
#include "base/ip.hpp"
#include "speaker/diagnostics.hpp"
#include "speaker/peer_events.hpp"
#include "speaker/policy/engine.hpp"
#include "speaker/rib/rib.hpp"
#include "speaker/session/session.hpp"
#include "speaker/speaker.hpp"
#include "speaker/transport/listener.hpp"

namespace cvbgp::speaker {

inline base::Result<void> check_context(const base::Context& ctx) {
  if (ctx.done()) return base::fail("cancelled");
  return {};
}

struct Speaker::Impl {
  Impl(std::shared_ptr<base::log::Sink> sink, base::Clock& clock) : diagnostics(std::move(sink)), clock(clock) {}

  Diagnostics diagnostics;
  base::Clock& clock;  // the session timers'
  // Defined sets, policies and assignments; the RIB reads its snapshots.
  std::shared_ptr<policy::Engine> policy = std::make_shared<policy::Engine>();
  PeerEvents events;
  boost::asio::io_context io;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
  std::vector<std::thread> threads;
  // The routing tables; made at start, the sink of every session.
  std::shared_ptr<rib::Rib> rib;
  // Where sessions hand their UPDATEs: the RIB, and the caller's sink too.
  // Both after `io`, whose strands they hold.
  std::shared_ptr<RouteSink> sink;

  mutable std::mutex management;  // one management call at a time
  bool started = false;
  bool stopped = false;
  GlobalConfig config;
  std::uint32_t router_id = 0;
  std::unique_ptr<transport::Listener> listener;

  // Read by the accept path on I/O threads; written under `management` too.
  mutable std::mutex table_mutex;
  std::map<base::IpAddress, std::shared_ptr<session::Session>> peers;
  // The settings as last given, passwords included; under `management`.
  std::map<base::IpAddress, PeerSettings> configured;

  std::shared_ptr<session::Session> find(const base::IpAddress& a) const {
    std::lock_guard lock(table_mutex);
    auto it = peers.find(a);
    return it == peers.end() ? nullptr : it->second;
  }

  base::Result<std::pair<base::IpAddress, std::shared_ptr<session::Session>>> lookup(std::string_view address) const {
    auto a = base::IpAddress::parse(address);
    if (!a) return base::fail("peer {} not found", address);
    auto s = find(*a);
    if (!s) return base::fail("peer {} not found", address);
    return std::pair{*a, s};
  }

  // The session's snapshot with the RIB's received and accepted counts.
  PeerInfo with_counters(const base::IpAddress& address, PeerInfo info) const;

  void on_accept(const base::IpAddress& remote, boost::asio::ip::tcp::socket socket) {
    auto s = find(remote);
    if (!s || !s->accepts_connections()) {
      diagnostics.info("Connection refused", {{"peer", remote.to_string()},
                                              {"reason", s ? "peer is shut down" : "not a configured peer"}});
      return;  // the socket closes here
    }
    s->accept(std::move(socket));
  }

  base::Result<void> set_key(const base::IpAddress& a, const std::string& key) {
    if (!listener) return {};
    return listener->set_md5_key(a, key);
  }

  // Ends every session and the I/O threads. Their last events are still
  // queued: the caller drains them once it no longer holds `management`.
  void shut_down(std::chrono::steady_clock::duration wait) {
    std::vector<std::shared_ptr<session::Session>> all;
    {
      std::lock_guard lock(table_mutex);
      for (auto& [a, s] : peers) all.push_back(s);
      peers.clear();
    }
    configured.clear();
    std::mutex m;
    std::condition_variable cv;
    std::size_t left = all.size();
    for (auto& s : all)
      s->finish(cease::kAdministrativeShutdown, "", [&] {
        std::lock_guard lock(m);
        if (--left == 0) cv.notify_all();
      });
    {
      std::unique_lock lock(m);
      cv.wait_for(lock, wait, [&] { return left == 0; });
    }
    if (listener) listener->close();
    work.reset();
    io.stop();
    for (auto& t : threads) t.join();
    threads.clear();
    listener.reset();
  }
};


}  // namespace cvbgp::speaker
