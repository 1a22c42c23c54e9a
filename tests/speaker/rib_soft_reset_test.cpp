// Soft resets asked in bursts: requests of one peer and direction collapse
// into at most one more pass, a running inbound pass takes a new request in
// itself, and the outcome is what one pass after the last change gives.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <set>

#include "rib_harness.hpp"

namespace cvbgp::speaker {
namespace {

// Import sets the MED it holds at the time of the call and counts calls by
// neighbour; one call can be held until released, which holds the RIB's
// strand in the middle of a pass. Export rejects the prefixes listed.
class HeldPolicy final : public RoutePolicy {
 public:
  std::atomic<std::uint32_t> med{1};
  bool reads_nlri = true;

  Verdict evaluate_import(const PolicySubject& s, const Attributes& in, std::optional<Attributes>& changed) const override {
    std::unique_lock lock(mu_);
    ++calls_[*s.neighbor];
    // Read before a hold: the held path is judged by the policy of then.
    const std::uint32_t value = med.load();
    if (hold_next_) {
      hold_next_ = false;
      held_ = true;
      cv_.notify_all();
      cv_.wait(lock, [&] { return !held_; });
    }
    changed = in;
    changed->med = value;
    return Verdict::accept;
  }
  Verdict evaluate_export(const PolicySubject& s, const Attributes&, std::optional<Attributes>&) const override {
    std::lock_guard lock(mu_);
    return export_rejected_.contains(std::get<PrefixKey>(*s.nlri)) ? Verdict::reject : Verdict::accept;
  }
  bool import_is_trivial(const base::IpAddress*) const override { return false; }
  bool export_is_trivial() const override { return false; }
  bool import_reads_nlri(const base::IpAddress*) const override { return reads_nlri; }

  void hold_next() {
    std::lock_guard lock(mu_);
    hold_next_ = true;
  }
  void wait_held() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return held_; });
  }
  void release() {
    std::lock_guard lock(mu_);
    held_ = false;
    cv_.notify_all();
  }
  int calls(const char* neighbor) {
    std::lock_guard lock(mu_);
    return calls_[ip(neighbor)];
  }
  void reset_calls() {
    std::lock_guard lock(mu_);
    calls_.clear();
  }
  void reject_on_export(PrefixKey p) {
    std::lock_guard lock(mu_);
    export_rejected_.insert(p);
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  mutable bool hold_next_ = false;
  mutable bool held_ = false;
  mutable std::map<base::IpAddress, int> calls_;
  std::set<PrefixKey> export_rejected_;
};

Attributes plain(const char* next_hop) {
  Attributes a;
  a.origin = Origin::igp;
  a.as_path = AsPath{};
  a.next_hop = ip(next_hop);
  a.local_pref = 100;
  return a;
}

std::vector<PrefixKey> prefixes(int second_octet, int count) {
  std::vector<PrefixKey> out;
  for (int i = 0; i < count; ++i) {
    const auto text = "10." + std::to_string(second_octet) + "." + std::to_string(i) + ".0/24";
    out.push_back(pfx(text.c_str()));
  }
  return out;
}

std::map<std::uint32_t, std::size_t> meds_in_loc_rib(rib_test::RibHarness& h) {
  ListPathRequest r;
  r.family = kIpv4Unicast;
  std::map<std::uint32_t, std::size_t> out;
  for (const auto& d : h.list(r)) ++out[d.paths.at(0).attributes->med.value_or(0)];
  return out;
}

TEST(RibSoftReset, BurstsCollapsePerPeerAndDirection) {
  HeldPolicy policy;
  rib_test::RibHarness h(&policy);
  const char *a = "10.0.0.2", *b = "10.0.0.3", *c = "10.0.0.4";
  for (auto peer : {a, b, c}) h.up(peer, {.asn = 65000, .client = true});
  const auto from_a = prefixes(1, 40), from_b = prefixes(2, 10);
  h.announce(a, from_a, plain(a));
  h.announce(b, from_b, plain(b));
  (void)h.sent(c);
  EXPECT_EQ(meds_in_loc_rib(h), (std::map<std::uint32_t, std::size_t>{{1, 50}}));
  policy.reset_calls();

  // A's inbound pass stops at its first path; everything below is asked meanwhile.
  policy.hold_next();
  ASSERT_TRUE(h.rib().soft_reset(ip(a), SoftResetDirection::in));
  policy.wait_held();
  const auto before = h.rib().queued_updates();
  policy.med = 2;
  policy.reject_on_export(from_a.front());
  auto burst = std::async(std::launch::async, [&] {
    for (int i = 0; i < 10; ++i) {
      h.rib().soft_reset(ip(a), SoftResetDirection::in);
      h.rib().soft_reset(ip(b), SoftResetDirection::in);
      h.rib().soft_reset(ip(c), SoftResetDirection::out);
    }
  });
  const bool returned = burst.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // One more job per peer and direction, whatever the burst's length.
  const auto queued = h.rib().queued_updates();
  policy.release();
  ASSERT_TRUE(returned) << "asking for a reset waited for the running one";
  EXPECT_EQ(queued, before + 3);

  auto got = h.sent(c);
  // A's running pass took the new request in: its paths judged at most
  // twice, B's once, and every path as the last policy makes it.
  EXPECT_LE(policy.calls(a), 2 * 40);
  EXPECT_GE(policy.calls(a), 40);
  EXPECT_EQ(policy.calls(b), 10);
  EXPECT_EQ(meds_in_loc_rib(h), (std::map<std::uint32_t, std::size_t>{{2, 50}}));
  EXPECT_EQ(rib_test::withdrawn(got), std::vector<PrefixKey>{from_a.front()});

  // Once idle, a request runs a pass of its own again.
  policy.reset_calls();
  policy.med = 3;
  h.rib().soft_reset(ip(a), SoftResetDirection::in);
  (void)h.sent(c);
  EXPECT_EQ(policy.calls(a), 40);
  EXPECT_EQ(meds_in_loc_rib(h), (std::map<std::uint32_t, std::size_t>{{2, 10}, {3, 40}}));
}

// Policy that can't tell the prefixes of one attribute set apart is asked
// once per set and pass; one that can is asked for every path.
TEST(RibSoftReset, JudgesEachSetOnceWhenPolicyIgnoresThePrefix) {
  struct Case {
    bool reads_nlri;
    int calls;
  };
  for (const auto& k : {Case{false, 3}, Case{true, 30}}) {
    HeldPolicy policy;
    policy.reads_nlri = k.reads_nlri;
    rib_test::RibHarness h(&policy);
    const char* a = "10.0.0.2";
    h.up(a, {.asn = 65000, .client = true});
    for (int set = 0; set < 3; ++set) {
      auto attributes = plain(a);
      attributes.local_pref = 100 + set;
      h.announce(a, prefixes(set + 1, 10), attributes);
    }
    (void)h.list({});
    policy.reset_calls();
    policy.med = 7;
    h.rib().soft_reset(ip(a), SoftResetDirection::in);
    EXPECT_EQ(meds_in_loc_rib(h), (std::map<std::uint32_t, std::size_t>{{7, 30}})) << k.reads_nlri;
    EXPECT_EQ(policy.calls(a), k.calls) << k.reads_nlri;
    EXPECT_EQ(h.rib().counters(ip(a))[kIpv4Unicast].accepted, 30u) << k.reads_nlri;
  }
}

}  // namespace
}  // namespace cvbgp::speaker
