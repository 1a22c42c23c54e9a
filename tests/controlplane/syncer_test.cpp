// The control-plane syncer over a scripted document source and recording
// appliers, on the manual clock: what each pass fetches, applies and
// records, and that passes take turns.
#include "controlplane/syncer.hpp"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/chrono_literals.hpp"
#include "support/eventually.hpp"
#include "support/log_capture.hpp"
#include "support/manual_clock.hpp"
#include "support/running_io.hpp"

namespace cvbgp::controlplane {
namespace {

// Documents per POP; the version request answers `version`, or fails with `error`.
class ScriptedSource final : public DocumentSource {
 public:
  // The version answer and the document are separate, so a test can make the two disagree.
  struct Pop {
    std::string version;
    std::string error;
    Document doc;
  };
  // Replaces the POP's whole entry: an error set earlier goes away unless the new entry has one
  // too. The lock is needed because passes may read from other threads.
  void set(const std::string& pop, Pop p) {
    std::lock_guard lock(mu_);
    pops_[pop] = std::move(p);
  }
  // Counts document fetches and not version requests, so a test can tell a pass that found nothing
  // new from one that fetched. A POP not fetched yet counts as 0.
  int fetches(const std::string& pop) const {
    std::lock_guard lock(mu_);
    auto it = fetches_.find(pop);
    return it == fetches_.end() ? 0 : it->second;
  }
  base::Result<std::string> version(const base::Context&, std::string_view pop) const override {
    std::lock_guard lock(mu_);
    // at() throws for a POP that wasn't scripted, so a test has to call set() before a pass asks
    // for it.
    const Pop& p = pops_.at(std::string(pop));
    if (!p.error.empty()) return base::fail("{}", p.error);
    return p.version;
  }
  base::Result<Document> fetch(const base::Context&, std::string_view pop) const override {
    std::lock_guard lock(mu_);
    // Counted before the lookup and without looking at the scripted error, which affects the
    // version request alone.
    ++fetches_[std::string(pop)];
    return pops_.at(std::string(pop)).doc;
  }

 private:
  // Mutable, like the fetch counts, because the interface's methods are const but still have to
  // lock and count.
  mutable std::mutex mu_;
  std::map<std::string, Pop> pops_;
  mutable std::map<std::string, int> fetches_;
};

// Records every call as "<kind> <pop> <count>"; policy applies fail while `policy_error` is set.
class RecordingApplier final : public Applier, public PolicyApplier, public WaveApplier {
 public:
  // The one apply that goes through enter() and leave(), so overlap is measured here. The call is
  // recorded after the wait, which means a held call isn't in calls() yet.
  base::Result<void> apply_pop(const base::Context&, std::string_view pop,
                               const std::vector<store::Customer>& customers) override {
    enter();
    record("customers " + std::string(pop) + " " + std::to_string(customers.size()));
    leave();
    return {};
  }
  base::Result<void> apply_policy(const base::Context&, std::string_view pop, const Policy& policy) override {
    // Recorded before the error is looked at, so a refused policy still shows up in calls().
    // record() locks mu_ itself and std::mutex isn't recursive, hence the lock below comes after
    // it.
    record("policy " + std::string(pop) + " " + std::to_string(policy.local_pref.wave));
    std::lock_guard lock(mu_);
    if (!policy_error.empty()) return base::fail("{}", policy_error);
    return {};
  }
  base::Result<void> apply_waves(const base::Context&, std::string_view pop, const std::vector<Wave>& waves) override {
    record("waves " + std::string(pop) + " " + std::to_string(waves.size()));
    return {};
  }
  std::vector<std::string> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  void clear() {
    std::lock_guard lock(mu_);
    calls_.clear();
  }

  // Empty means that policies are accepted. Tests write it directly between passes, when no apply
  // is running.
  std::string policy_error;
  // While `hold` is set, an apply_pop waits until it is cleared.
  std::atomic<bool> hold = false;
  // Number of threads in apply_pop at the moment.
  std::atomic<int> inside = 0;
  // Highest value that inside has reached; leave() doesn't lower it, so an overlap stays visible
  // after both passes are over.
  std::atomic<int> most_inside = 0;
  // Threads between arriving and being let go, which tells a test that a pass has really reached
  // the applier.
  std::atomic<int> waiting = 0;

 private:
  // Raises the peak without a lock. With now = 2 and a peak of 1 the exchange stores 2; if another
  // thread has stored 3 meanwhile, the failed exchange loads 3 into seen and the loop ends.
  void enter() {
    int now = ++inside;
    int seen = most_inside;
    while (now > seen && !most_inside.compare_exchange_weak(seen, now)) {
    }
    // Counted before the spin, so that a test can wait for it to reach 1 and know that the pass is
    // held.
    ++waiting;
    while (hold) std::this_thread::yield();
    --waiting;
  }
  void leave() { --inside; }
  void record(std::string call) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(call));
  }
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
};

// Neighbours get ASNs from 64500 up, so 2 gives 64500 and 64501. There is one wave in each
// document, and the wave preference ends up as the number in the recorded "policy" call.
Document doc_of(std::string code, std::string version, int neighbours, std::uint32_t wave = 0) {
  Document d{.pop = {.code = std::move(code)}, .version = std::move(version)};
  for (int i = 0; i < neighbours; ++i) d.neighbors.push_back({.asn = std::to_string(64500 + i)});
  d.policy.local_pref.wave = wave;
  d.waves.push_back({.code = "W1"});
  return d;
}

class SyncerTest : public ::testing::Test {
 protected:
  // The syncer asks for the POP list through a pointer to the test's vector, so a test can change
  // the list between passes, and the vector must outlive the syncer. The applier goes in as a raw
  // pointer that the fixture keeps alive. Without extras the policy and wave appliers are null.
  Syncer make(std::vector<std::string>* pops, bool with_extras = true) {
    return Syncer({.source = source_,
                   .applier = applier_.get(),
                   .policy = with_extras ? applier_.get() : nullptr,
                   .waves = with_extras ? applier_.get() : nullptr,
                   .pops = [pops] { return *pops; },
                   .clock = &clock_});
  }
  base::Context ctx() { return base::Context::background(); }

  test::LogCapture logs_;
  // Time stands still until a test advances it, which is why times can be compared for equality
  // below.
  test::ManualClock clock_{base::Time(std::chrono::seconds(1'800'000'000))};
  std::shared_ptr<ScriptedSource> source_ = std::make_shared<ScriptedSource>();
  std::shared_ptr<RecordingApplier> applier_ = std::make_shared<RecordingApplier>();
};

TEST_F(SyncerTest, FailingPopRecordsOnlyItsAttempt) {
  std::vector<std::string> pops = {"a", "b"};
  source_->set("a", {.version = "v1", .doc = doc_of("A", "v1", 2)});
  source_->set("b", {.error = "control-plane GET /bgp/control-plane/b/version: E"});
  Syncer syncer = make(&pops);
  syncer.run_pass(ctx());

  // The clock didn't move during the pass, so one value serves as both the sync and the change
  // time.
  const base::Time first = clock_.wall();
  auto status = syncer.status();
  ASSERT_EQ(status.size(), 2u);
  EXPECT_EQ(status["a"], (PopStatus{.version = "v1", .last_sync = first, .last_change = first, .customers = 2}));
  // The failed POP gets the time of the attempt and the error, while version, change time and
  // customer count stay at their defaults. The other POP is unaffected.
  EXPECT_EQ(status["b"], (PopStatus{.last_sync = first, .last_error = "control-plane GET /bgp/control-plane/b/version: E"}));
  EXPECT_EQ(applier_->calls(), (std::vector<std::string>{"customers A 2", "policy A 0", "waves A 1"}))
      << "the applier gets the document's own code";
  auto failed = logs_.with_message("Control-plane sync failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["pop"], "b");
  ASSERT_EQ(logs_.with_message("Control-plane document applied").size(), 1u);
  EXPECT_EQ(logs_.with_message("Control-plane document applied")[0]["customers"], 2);

  // Unchanged: only the attempt's time moves, and the error clears.
  clock_.advance(60s);
  // The first of the two passes applies b, and the second finds v9 unchanged and fetches nothing.
  source_->set("b", {.version = "v9", .doc = doc_of("b", "v9", 0)});
  syncer.run_pass(ctx());
  syncer.run_pass(ctx());
  status = syncer.status();
  EXPECT_EQ(status["a"], (PopStatus{.version = "v1", .last_sync = clock_.wall(), .last_change = first, .customers = 2}));
  EXPECT_EQ(status["b"].last_error, "");
  EXPECT_EQ(status["b"].version, "v9");
  // Three passes asked for the version of a, but v1 was fetched just once.
  EXPECT_EQ(source_->fetches("a"), 1);
  EXPECT_EQ(source_->fetches("b"), 1);
}

TEST_F(SyncerTest, WhenEachPassApplies) {
  struct Case {
    std::string name;
    std::string version_answer;  // what the version request says; the document says "v1"
    bool force_between = false;
    int want_fetches;
  };
  // The version remembered is the one in the document. If the request says "v2" and the document
  // "v1", the two differ on the next pass too, so it fetches again. An empty answer can't show
  // that nothing changed and fetches as well.
  const Case cases[] = {
      {"unchanged", "v1", false, 1},
      {"forced", "v1", true, 2},
      {"empty version", "", false, 2},
      {"version request and document disagree", "v2", false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> pops = {"ams"};
    // A new source starts the fetch counts at zero for each case. It must be in place before
    // make() hands it to the syncer.
    source_ = std::make_shared<ScriptedSource>();
    source_->set("ams", {.version = c.version_answer, .doc = doc_of("ams", "v1", 1)});
    Syncer syncer = make(&pops);
    syncer.run_pass(ctx());
    if (c.force_between) {
      syncer.force_sync();
      // Without a remembered version the next pass can't find the document unchanged, and that is
      // how a forced sync leads to a fetch.
      EXPECT_EQ(syncer.status()["ams"].version, "");
      EXPECT_EQ(syncer.status()["ams"].customers, 1) << "a forced sync forgets the version only";
    }
    syncer.run_pass(ctx());
    EXPECT_EQ(source_->fetches("ams"), c.want_fetches);
  }
}

TEST_F(SyncerTest, FailedPolicyRepeatsTheCustomersNextPass) {
  std::vector<std::string> pops = {"ams"};
  source_->set("ams", {.version = "v1", .doc = doc_of("ams", "v1", 1)});
  Syncer syncer = make(&pops);
  syncer.run_pass(ctx());
  const PopStatus before = syncer.status()["ams"];

  // The new document differs in version, customer count and wave preference, so each part of the
  // status shows whether it was taken from v1 or v2.
  source_->set("ams", {.version = "v2", .doc = doc_of("ams", "v2", 3, 250)});
  applier_->policy_error = "policy refused";
  applier_->clear();
  clock_.advance(60s);
  syncer.run_pass(ctx());
  // The three customers had reached the applier before the policy failed, yet the status still
  // describes v1. Keeping the old version is what makes the next pass do the whole document again.
  PopStatus after = syncer.status()["ams"];
  EXPECT_EQ(after.last_error, "policy refused");
  EXPECT_EQ(after.version, "v1");
  EXPECT_EQ(after.customers, 1);
  EXPECT_EQ(after.last_change, before.last_change);
  EXPECT_EQ(after.last_sync, clock_.wall());
  EXPECT_EQ(applier_->calls(), (std::vector<std::string>{"customers ams 3", "policy ams 250"})) << "waves skipped";

  applier_->policy_error.clear();
  applier_->clear();
  syncer.run_pass(ctx());
  // The customers are applied a second time although that step had worked, so an applier has to
  // cope with receiving the same list twice.
  EXPECT_EQ(applier_->calls(), (std::vector<std::string>{"customers ams 3", "policy ams 250", "waves ams 1"}));
  after = syncer.status()["ams"];
  EXPECT_EQ(after.version, "v2");
  EXPECT_EQ(after.customers, 3);
  EXPECT_EQ(after.last_error, "");
}

TEST_F(SyncerTest, BadNeighbourAppliesNothing) {
  std::vector<std::string> pops = {"ams"};
  Document doc = doc_of("ams", "v1", 1);
  // The first neighbour is valid, so the empty call list shows that the whole document is mapped
  // before the first applier runs.
  doc.neighbors.push_back({.asn = "AS64500"});
  source_->set("ams", {.version = "v1", .doc = doc});
  Syncer syncer = make(&pops);
  syncer.run_pass(ctx());
  EXPECT_TRUE(applier_->calls().empty());
  EXPECT_EQ(syncer.status()["ams"].last_error, R"(neighbor 1 (asn AS64500): invalid asn "AS64500": invalid syntax)");
}

TEST_F(SyncerTest, WithoutPolicyAndWaveAppliersOnlyCustomersAreApplied) {
  std::vector<std::string> pops = {"ams"};
  source_->set("ams", {.version = "v1", .doc = doc_of("ams", "v1", 2, 250)});
  Syncer syncer = make(&pops, false);
  syncer.run_pass(ctx());
  EXPECT_EQ(applier_->calls(), std::vector<std::string>{"customers ams 2"});
}

TEST_F(SyncerTest, PopListChanges) {
  std::vector<std::string> pops;
  source_->set("ams", {.version = "v1", .doc = doc_of("ams", "v1", 1)});
  Syncer syncer = make(&pops);
  syncer.run_pass(ctx());
  EXPECT_TRUE(syncer.status().empty());
  EXPECT_TRUE(applier_->calls().empty());

  // The same syncer picks up the new list, since it asks for the POPs on each pass and not once at
  // construction.
  pops = {"ams"};
  syncer.run_pass(ctx());
  const PopStatus kept = syncer.status()["ams"];
  pops.clear();
  clock_.advance(60s);
  syncer.run_pass(ctx());
  ASSERT_EQ(syncer.status().count("ams"), 1u);
  // The clock has moved by 60 seconds, so equality also shows that the dropped POP had no further
  // attempt recorded.
  EXPECT_EQ(syncer.status()["ams"], kept) << "a POP no longer listed keeps its status";
}

TEST_F(SyncerTest, DocumentOfAnotherPopIsAppliedWithAWarning) {
  std::vector<std::string> pops = {"ams", "fra"};
  // The codes are compared without regard to case: "AMS" answers "ams" silently, while "par" for
  // "fra" gives the one warning. Both are applied under the code in the document.
  source_->set("ams", {.version = "v1", .doc = doc_of("AMS", "v1", 1)});
  source_->set("fra", {.version = "v1", .doc = doc_of("par", "v1", 1)});
  Syncer syncer = make(&pops, false);
  syncer.run_pass(ctx());
  EXPECT_EQ(applier_->calls(), (std::vector<std::string>{"customers AMS 1", "customers par 1"}));
  auto warned = logs_.with_message("Control-plane document names another POP");
  ASSERT_EQ(warned.size(), 1u) << "a difference of case is no other POP";
  EXPECT_EQ(warned[0]["requested"], "fra");
  EXPECT_EQ(warned[0]["pop"], "par");
}

TEST(PopStatusJson, KeysAndOmittedError) {
  base::Json j = PopStatus{.version = "abc", .customers = 3};
  // An empty error leaves its key out altogether, and times that were not set are written as the
  // zero time in year 1. The exact text also fixes the order of the keys.
  EXPECT_EQ(j.dump(), R"({"version":"abc","last_sync":"0001-01-01T00:00:00Z","last_change":"0001-01-01T00:00:00Z","customers":3})");
  j = PopStatus{.last_error = "boom"};
  EXPECT_EQ(j["last_error"], "boom");
}

TEST_F(SyncerTest, StartPassesAtOnceThenEveryIntervalAfterwards) {
  std::size_t rounds = 0;
  // Zero and negative intervals both fall back to 60 seconds.
  for (auto interval : {std::chrono::steady_clock::duration(0s), std::chrono::steady_clock::duration(-5s)}) {
    ++rounds;
    std::vector<std::string> pops = {"ams"};
    source_ = std::make_shared<ScriptedSource>();
    source_->set("ams", {.version = "", .doc = doc_of("ams", "v1", 1)});  // every pass applies
    auto syncer = std::make_shared<Syncer>(Syncer::Deps{.source = source_, .applier = applier_.get(),
                                                        .pops = [&pops] { return pops; }, .interval = interval,
                                                        .clock = &clock_});
    EXPECT_EQ(syncer->interval(), std::chrono::steady_clock::duration(60s));
    base::WorkerPool pool(2);
    // This local hides the fixture's ctx() helper, because the test needs a context that it can
    // cancel.
    auto ctx = base::Context::background().with_cancel();
    {
      test::RunningIo running;
      Syncer::start(syncer, running.io.get_executor(), pool, ctx);
      // A pending deadline means that the first pass is over and the loop is waiting. Advancing
      // the clock before that could miss the timer.
      ASSERT_TRUE(test::eventually([&] { return clock_.next_deadline().has_value(); }));
      EXPECT_EQ(source_->fetches("ams"), 1) << "the first pass runs at once";
      EXPECT_EQ(*clock_.next_deadline(), clock_.now() + 60s);
      // One second short of the interval must not start a pass, and the next second completes the
      // 60.
      clock_.advance(59s);
      EXPECT_EQ(source_->fetches("ams"), 1);
      clock_.advance(1s);
      // Waits for the second fetch and for the next timer, so the cancel below meets a loop that
      // is waiting again and not one in the middle of a pass.
      ASSERT_TRUE(test::eventually([&] { return source_->fetches("ams") == 2 && clock_.next_deadline(); }));
      ctx.cancel();
      // This round's loop, not the last one's: a loop still waiting when its
      // io_context goes would be woken on a dead executor.
      ASSERT_TRUE(test::eventually([&] { return logs_.with_message("Control-plane sync stopped").size() == rounds; }));
      // The cancelled wait must also be gone from the clock, which the next round shares and reads
      // to find its own first deadline.
      EXPECT_FALSE(clock_.next_deadline());
    }
    pool.join();
  }
}

// Both passes run in real threads and are held inside the applier, so the order comes from the
// hold flag and the counters and not from sleeps.
TEST_F(SyncerTest, PassesNeverOverlapAndForcedRequestsJoinTheWaitingOne) {
  std::vector<std::string> pops = {"ams"};
  source_->set("ams", {.version = "v1", .doc = doc_of("ams", "v1", 1)});
  Syncer syncer = make(&pops, false);

  applier_->hold = true;
  std::thread timer_pass([&] { syncer.run_pass(ctx()); });
  // The forced requests must start after the timer pass has reached the applier, otherwise one of
  // them could run first.
  ASSERT_TRUE(test::eventually([&] { return applier_->waiting == 1; }));
  // Three forced requests while the timer pass is held: one forced pass
  // follows it, the other two requests join that one and return at once.
  std::atomic<int> returned = 0;
  std::vector<std::thread> forced;
  for (int i = 0; i < 3; ++i) forced.emplace_back([&] {
    syncer.forced_pass(ctx());
    ++returned;
  });
  // Two requests return while the timer pass is still held, so they don't wait for the pass they
  // joined. The third is the one that will run it.
  ASSERT_TRUE(test::eventually([&] { return returned == 2; }));
  EXPECT_EQ(applier_->most_inside, 1);
  // Must come before the joins, as the timer pass spins until the flag is cleared and the forced
  // pass waits for its turn behind it.
  applier_->hold = false;
  timer_pass.join();
  for (auto& t : forced) t.join();

  EXPECT_EQ(applier_->most_inside, 1) << "two passes applied at once";
  // The version is v1 both times, so an ordinary second pass would have fetched nothing: the
  // second fetch is the work of the forced pass.
  EXPECT_EQ(source_->fetches("ams"), 2) << "the timer pass, then one forced pass that fetched again";
  EXPECT_EQ(applier_->calls(), (std::vector<std::string>{"customers ams 1", "customers ams 1"}));
}

}  // namespace
}  // namespace cvbgp::controlplane
