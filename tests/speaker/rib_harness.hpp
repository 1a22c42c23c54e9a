// A RIB on its own I/O thread with fake sessions that keep what is sent to
// them, decoded again, for the RIB's tests.
#pragma once

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "speaker/codec/message.hpp"
#include "speaker/rib/rib.hpp"
#include "speaker_test_values.hpp"

namespace cvbgp::speaker::rib_test {

// The RIB's send callback appends to the writes while the test's thread drains them, so both take
// the mutex.
struct FakePeer {
  std::mutex mutex;
  std::vector<std::vector<std::uint8_t>> writes;
};

class RibHarness {
 public:
  // The work guard keeps run() from returning while the RIB has nothing queued.
  explicit RibHarness(const RoutePolicy* policy, std::uint32_t asn = 65000, const char* router_id = "10.0.0.1")
      : work_(io_.get_executor()),
        rib_(io_, rib::RibConfig{asn, ip(router_id).v4_value()}, policy, nullptr),
        asn_(asn),
        thread_([this] { io_.run(); }) {}
  // The thread is joined before any member goes away, since handlers running on it use the RIB and
  // the fake peers. stop() abandons work still queued instead of finishing it.
  ~RibHarness() {
    work_.reset();
    io_.stop();
    thread_.join();
  }

  rib::Rib& rib() { return rib_; }

  struct PeerOptions {
    std::uint32_t asn = 65000;
    bool client = false;
    std::string cluster_id;
    std::vector<Family> families{kIpv4Unicast, kIpv6Unicast, kIpv4FlowSpec, kIpv6FlowSpec};
    const char* local = "127.0.0.1";
    const char* router_id = nullptr;  // the peer's address when null
    std::shared_ptr<std::atomic<std::size_t>> backlog;  // the session's send queue
  };

  // Configures the peer and brings its session up.
  FakePeer& up(const char* address, PeerOptions o) {
    PeerSettings s;
    s.address = address;
    s.peer_as = o.asn;
    s.route_reflector.client = o.client;
    s.route_reflector.cluster_id = o.cluster_id;
    rib_.set_peer(ip(address), s);
    auto& peer = peers_[address];
    peer = std::make_unique<FakePeer>();
    FakePeer* raw = peer.get();
    SessionUp up;
    auto id = ip(o.router_id ? o.router_id : address);
    up.router_id = id.is_v4() ? id.v4_value() : 0x01020304;
    up.local_address = ip(o.local);
    up.families = o.families;
    up.send = [raw](std::vector<std::uint8_t> bytes) {
      std::lock_guard lock(raw->mutex);
      raw->writes.push_back(std::move(bytes));
    };
    up.backlog = o.backlog;
    rib_.on_session_up(ip(address), up);
    // Remembered for sent(), which has to decode differently for internal and external peers.
    ebgp_[address] = o.asn != asn_;
    return *raw;
  }

  void update(const char* address, const Update& u) { rib_.on_update(ip(address), u); }

  void announce(const char* address, std::vector<PrefixKey> prefixes, Attributes a) {
    Update u;
    std::vector<PrefixKey> v4, v6;
    // IPv4 prefixes travel in the UPDATE's own field and IPv6 ones in MP_REACH, so a mixed list
    // still makes a single UPDATE. Other families have to go through update().
    for (auto& p : prefixes) (p.is_v6() ? v6 : v4).push_back(p);
    u.nlri = v4;
    if (!v6.empty()) u.mp_reach = Reach{kIpv6Unicast, v6, {}};
    u.attributes = std::move(a);
    update(address, u);
  }

  void withdraw(const char* address, std::vector<PrefixKey> prefixes) {
    Update u;
    std::vector<PrefixKey> v4, v6;
    for (auto& p : prefixes) (p.is_v6() ? v6 : v4).push_back(p);
    u.withdrawn = v4;
    if (!v6.empty()) u.mp_unreach = Reach{kIpv6Unicast, v6, {}};
    update(address, u);
  }

  // Every UPDATE sent to `address` since the last call, decoded.
  std::vector<Update> sent(const char* address) {
    // Lets the RIB finish what earlier calls started, so the result does not depend on timing.
    rib_.wait_idle();
    auto& peer = *peers_.at(address);
    std::vector<std::vector<std::uint8_t>> writes;
    {
      std::lock_guard lock(peer.mutex);
      // Swapping empties the store for the next call and lets decoding run without the lock.
      writes.swap(peer.writes);
    }
    std::vector<Update> out;
    // The second option is true for peers in the harness's own AS.
    CodecOptions options{true, !ebgp_[address], 4096};
    for (const auto& w : writes) {
      std::size_t at = 0;
      // One write may hold several messages back to back. The two length bytes follow the 16-byte
      // marker and count the header too: 0x00 0x17 means 23 bytes, so the next message starts 23
      // further on.
      while (at + kHeaderSize <= w.size()) {
        std::size_t length = (std::size_t(w[at + 16]) << 8) | w[at + 17];
        auto m = decode_message(std::span(w.data() + at, length), options);
        // Other kinds of message are stepped over.
        if (m && std::holds_alternative<Update>(*m)) out.push_back(std::get<Update>(*m));
        at += length;
      }
    }
    return out;
  }

  // The raw bytes sent to `address` since the last call.
  std::vector<std::uint8_t> raw(const char* address) {
    rib_.wait_idle();
    auto& peer = *peers_.at(address);
    std::lock_guard lock(peer.mutex);
    std::vector<std::uint8_t> out;
    for (auto& w : peer.writes) out.insert(out.end(), w.begin(), w.end());
    peer.writes.clear();
    return out;
  }

  std::vector<Destination> list(ListPathRequest r) {
    rib_.wait_idle();
    auto d = rib_.list(r);
    // A failed listing looks the same as one with no destinations.
    return d ? *d : std::vector<Destination>{};
  }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  rib::Rib rib_;
  std::uint32_t asn_;
  std::map<std::string, std::unique_ptr<FakePeer>> peers_;
  std::map<std::string, bool> ebgp_;
  // Declared last so that it starts once the context, the RIB and the maps its handlers use are
  // built.
  std::thread thread_;
};

// The prefixes an UPDATE list announces (IPv4 field and MP_REACH), in order.
inline std::vector<PrefixKey> announced(const std::vector<Update>& updates) {
  std::vector<PrefixKey> out;
  for (const auto& u : updates) {
    out.insert(out.end(), u.nlri.begin(), u.nlri.end());
    if (u.mp_reach) out.insert(out.end(), u.mp_reach->prefixes.begin(), u.mp_reach->prefixes.end());
  }
  // Sorting makes the result independent of how prefixes were packed into UPDATEs. Duplicates
  // stay, so a prefix sent twice fails a comparison that expects it once.
  std::sort(out.begin(), out.end());
  return out;
}

// The counterpart for withdrawals, taken from the IPv4 field and MP_UNREACH, with duplicates kept
// as well.
inline std::vector<PrefixKey> withdrawn(const std::vector<Update>& updates) {
  std::vector<PrefixKey> out;
  for (const auto& u : updates) {
    out.insert(out.end(), u.withdrawn.begin(), u.withdrawn.end());
    if (u.mp_unreach) out.insert(out.end(), u.mp_unreach->prefixes.begin(), u.mp_unreach->prefixes.end());
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace cvbgp::speaker::rib_test
