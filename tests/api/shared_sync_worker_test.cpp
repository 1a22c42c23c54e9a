// The background shared-object sync on a manual clock, with pushers that
// record what they were asked: the debounce of edits, the periodic passes,
// switching on and off, the tally of router results, the kept records and
// the settings' section.
#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/shared_objects/shared_sync_queue.hpp"
#include "api/shared_objects/shared_sync_worker.hpp"
#include "base/chrono_literals.hpp"
#include "support/eventually.hpp"
#include "support/log_capture.hpp"
#include "support/manual_clock.hpp"

namespace cvbgp::api {
namespace {

using Strings = std::vector<std::string>;

// Objects by name, each with the router results its push gives.
class RecordingPusher final : public SharedObjectPusher {
 public:
  // The map is sorted by name, so a full pass asks for the objects in a fixed order that tests can
  // compare.
  std::vector<std::string> names() const override {
    Strings out;
    for (const auto& [name, results] : objects) out.push_back(name);
    return out;
  }
  // The name is noted before the lookup, so a push for an unknown object is recorded as well. An
  // empty optional means that the object is gone, which differs from an object whose push gave no
  // results.
  std::optional<std::vector<base::Json>> push(std::string_view name, int minutes) override {
    pushes.push_back(std::string(name));
    last_minutes = minutes;
    auto it = objects.find(std::string(name));
    if (it == objects.end()) return std::nullopt;
    return it->second;
  }

  std::map<std::string, std::vector<base::Json>> objects;
  Strings pushes;
  int last_minutes = 0;
};

// Null commands stand for a router that was already in line: it counts as synced but not as
// changed. A list of texts makes it count as both.
base::Json synced(std::string_view router, base::Json commands = nullptr) {
  return {{"router_name", router}, {"status", "synced"}, {"commands", std::move(commands)}};
}

class SharedSyncWorkerTest : public ::testing::Test {
 public:
  // One router with one command, so a push of L counts 1 synced and 1 changed unless a test
  // replaces the results.
  SharedSyncWorkerTest() { lists.objects["L"] = {synced("mx", {"set policy-options prefix-list L 192.0.2.0/24"})}; }

  // Moves the clock to `at` after the start, ticking at each multiple of
  // 15 s on the way, as the worker's thread does.
  void tick_until(std::chrono::seconds at) {
    // Starts at the first multiple of 15 s after the present time: at 20 s, 20/15 is 1 in whole
    // numbers, so the next tick is at 30 s. A tick that falls exactly on the present time has
    // already been made and is not repeated.
    for (auto next = (elapsed / 15s + 1) * 15s; next <= at; next += 15s) {
      clock.advance(next - elapsed);
      elapsed = next;
      worker.tick(base::Context::background());
    }
    move_to(at);
  }
  // Moves the clock without a tick, for edits that arrive between two ticks. The clock advances by
  // a difference, so `at` must not lie before the time already reached.
  void move_to(std::chrono::seconds at) {
    clock.advance(at - elapsed);
    elapsed = at;
  }
  base::Json events() { return queue.view()["events"]; }

  // The order of the members matters: the queue refers to the clock, and the worker to the queue,
  // the pusher, the counter and the clock, so each must be built before its user and destroyed
  // after it.
  test::ManualClock clock;
  SharedSyncQueue queue{clock};
  RecordingPusher lists;
  // Atomic because the save callback runs on the worker's own thread once a test has started it.
  std::atomic<int> saves = 0;
  SharedSyncWorker worker{{.queue = queue, .lists = lists, .save = [this] { ++saves; }, .clock = clock}};
  std::chrono::seconds elapsed{0};
};

TEST_F(SharedSyncWorkerTest, ABurstOfEditsGoesOutOnceAtTheFirstTickAfterTheDebounce) {
  // The first full pass is due at 120 s, after the last tick of this test, so the pushes seen here
  // come from the edits alone.
  queue.arm_first_pass();
  // Each edit starts the 45 s again: saved at 5 s it would be due at 50 s, at 25 s it moves to 70
  // s, and at 45 s to 90 s. The ticks at 60 s and 75 s would push if an earlier due time had been
  // kept.
  for (auto at : {5s, 25s, 45s}) {
    tick_until(at - 5s);
    move_to(at);
    queue.schedule("list", "L");
  }
  // Last save at 45 s: due at 90 s, which is a tick.
  tick_until(75s);
  EXPECT_TRUE(lists.pushes.empty());
  tick_until(90s);
  ASSERT_EQ(lists.pushes, Strings{"L"});
  EXPECT_EQ(lists.last_minutes, 5);
  const auto e = events();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0]["trigger"], "edit");
  EXPECT_EQ(e[0]["synced"], 1);
  EXPECT_EQ(e[0]["changed"], 1);
  EXPECT_EQ(saves.load(), 1);
  // One more tick shows that the pushed entry has left the queue.
  tick_until(105s);
  EXPECT_EQ(lists.pushes.size(), 1u);
}

TEST_F(SharedSyncWorkerTest, TheFirstFullPassStartsAtTheFirstTickAfterTwoMinutesAndTakesWaitingEdits) {
  lists.objects["M"] = {synced("mx")};
  queue.arm_first_pass();
  // The last tick before the pass is at 105 s, 15 s short of the two minutes.
  tick_until(105s);
  EXPECT_TRUE(lists.pushes.empty());
  EXPECT_FALSE(queue.view().contains("last_pass"));
  move_to(110s);
  queue.schedule("list", "M");  // due at 155 s, but the pass takes it first
  tick_until(120s);
  // Both objects go out in this one tick. M's waiting edit is taken over by the pass, so its
  // record says "periodic" and not "edit".
  EXPECT_EQ(lists.pushes, (Strings{"L", "M"}));
  const auto view = queue.view();
  EXPECT_EQ(view["last_pass"], base::time_json(clock.wall()));
  EXPECT_EQ(view["next_pass"], base::time_json(clock.wall() + 60min));
  for (const auto& e : view["events"]) EXPECT_EQ(e["trigger"], "periodic") << e.dump();
  EXPECT_EQ(view["pending"], base::Json::array());
  // The ticks at 135, 150 and 165 s run past 155 s, when M's edit would have been due; the count
  // shows that it is not pushed a second time.
  tick_until(165s);
  EXPECT_EQ(lists.pushes.size(), 2u);
}

TEST_F(SharedSyncWorkerTest, SwitchingOnPutsTheNextPassThirtySecondsAheadAndStayingOnKeepsIt) {
  queue.arm_first_pass();
  EXPECT_EQ(queue.view()["next_pass"], base::time_json(clock.wall() + 120s));
  queue.put_settings({.enabled = false});
  // While the sync is off there is no next pass to show, so the key is absent.
  EXPECT_FALSE(queue.view().contains("next_pass"));
  move_to(200s);
  // Switching on does not bring back the old time of 120 s, which has passed by now; the pass is
  // set to 230 s, 30 s from this moment.
  queue.put_settings({.enabled = true, .interval_minutes = 60, .debounce_seconds = 45});
  const auto next = base::time_json(clock.wall() + 30s);
  EXPECT_EQ(queue.view()["next_pass"], next);
  move_to(210s);
  // The sync was already on, so a new interval does not touch the planned pass: it stays at 230 s
  // and does not move to 240 s or to 5 minutes from now. Repeated saves can therefore not keep
  // putting it off.
  queue.put_settings({.enabled = true, .interval_minutes = 5, .debounce_seconds = 45});
  EXPECT_EQ(queue.view()["next_pass"], next);
}

TEST_F(SharedSyncWorkerTest, WhileOffTicksPushNothingAndTheQueueStays) {
  queue.arm_first_pass();
  // Queued while the sync is on and due at once, so the switch is the one thing that holds it back
  // below.
  queue.queue("list", "L", "manual", 0s);
  queue.put_settings({.enabled = false, .interval_minutes = 60, .debounce_seconds = 45});
  queue.schedule("list", "M");  // an edit while off queues nothing
  // These ticks also cross 120 s, when the first full pass would have run.
  tick_until(300s);
  EXPECT_TRUE(lists.pushes.empty());
  const auto pending = queue.view()["pending"];
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0]["name"], "L");
  EXPECT_EQ(pending[0]["trigger"], "manual");
  EXPECT_TRUE(queue.view()["events"].is_null());

  queue.put_settings({.enabled = true, .interval_minutes = 60, .debounce_seconds = 45});
  // The next pass is now at 330 s, so the push at 315 s is the kept manual entry and not a full
  // pass.
  tick_until(315s);
  EXPECT_EQ(lists.pushes, Strings{"L"});
}

TEST_F(SharedSyncWorkerTest, AManualRunQueuesListsThenFiltersAndMovesNoPass) {
  RecordingPusher filters;
  filters.objects["F"] = {synced("mx")};
  // Filters are attached after the worker is built; until then an entry of kind "filter" has
  // nothing to push it.
  worker.set_filters(filters);
  queue.arm_first_pass();
  queue.schedule("list", "L");
  // L already waits with an edit due at 45 s. The manual run takes over that entry instead of
  // adding a second one: its trigger becomes "manual", and it goes out at the tick of 15 s.
  worker.enqueue_all("manual");
  const auto view = queue.view();
  EXPECT_FALSE(view.contains("last_pass"));
  EXPECT_EQ(view["next_pass"], base::time_json(clock.wall() + 120s));
  ASSERT_EQ(view["pending"].size(), 2u);
  EXPECT_EQ(view["pending"][0]["name"], "F");  // sorted by name, whatever the kind
  EXPECT_EQ(view["pending"][1]["trigger"], "manual");
  tick_until(15s);
  EXPECT_EQ(lists.pushes, Strings{"L"});
  EXPECT_EQ(filters.pushes, Strings{"F"});
  // Since the newest record comes first, the filter at index 0 shows that lists were pushed before
  // filters.
  EXPECT_EQ(events()[0]["kind"], "filter");  // newest first
  EXPECT_EQ(events()[1]["kind"], "list");
}

TEST_F(SharedSyncWorkerTest, AnObjectGoneBeforeItsPushRecordsThatAndSavesNothing) {
  // Three entries that cannot reach an object: a list that is not there, a filter while no filters
  // are attached, and a kind the worker does not know.
  queue.queue("list", "GONE", "manual", 0s);
  queue.queue("filter", "F", "manual", 0s);  // no filters yet
  queue.queue("rule", "R", "manual", 0s);
  test::LogCapture log;
  worker.run_queue(base::Context::background());
  const auto e = events();
  ASSERT_EQ(e.size(), 3u);
  std::map<std::string, base::Json> by_kind;
  // Looked up by kind, so the test does not depend on the order in which the three were handled.
  for (const auto& ev : e) by_kind[ev["kind"].get<std::string>()] = ev;
  EXPECT_EQ(by_kind["list"]["detail"], "list no longer exists");
  EXPECT_EQ(by_kind["filter"]["detail"], "filter no longer exists");
  // An unknown kind leaves a record with zero counts and no detail, so it does not claim that an
  // object has vanished.
  EXPECT_FALSE(by_kind["rule"].contains("detail"));
  for (const auto& ev : e) EXPECT_EQ(ev["synced"].get<int>() + ev["errors"].get<int>(), 0) << ev.dump();
  EXPECT_EQ(saves.load(), 1);  // the unknown kind's push only
  EXPECT_TRUE(log.with_message("Background shared sync").empty());
}

TEST_F(SharedSyncWorkerTest, ResultsAreTalliedAndLoggedOnlyWhenSomethingChangedOrFailed) {
  // The tally for L: mx1 to mx3 are synced, and mx1 alone is changed, as an empty list or one
  // without texts does not count as pushed. mx4 to mx6 are errors, because a status other than
  // "synced", or none, counts as one. That makes 3, 1 and 3.
  lists.objects["L"] = {
      synced("mx1", {"set x"}),
      synced("mx2", base::Json::array()),
      synced("mx3", {1, 2}),  // not texts: nothing pushed
      {{"router_name", "mx4"}, {"status", "error"}, {"error", "dial tcp: refused"}},
      {{"router_name", "mx5"}, {"status", "drift"}},
      {{"router_name", "mx6"}},
  };
  lists.objects["QUIET"] = {synced("mx1"), synced("mx2")};
  test::LogCapture log;
  queue.queue("list", "L", "manual", 0s);
  queue.queue("list", "QUIET", "periodic", 0s);
  worker.run_queue(base::Context::background());
  std::map<std::string, base::Json> by_name;
  for (const auto& ev : events()) by_name[ev["name"].get<std::string>()] = ev;
  EXPECT_EQ(by_name["L"]["synced"], 3);
  EXPECT_EQ(by_name["L"]["changed"], 1);
  EXPECT_EQ(by_name["L"]["errors"], 3);
  // mx5 and mx6 count as errors but carry no error text, so the detail names mx4 alone.
  EXPECT_EQ(by_name["L"]["detail"], "mx4: dial tcp: refused");
  EXPECT_EQ(by_name["QUIET"]["synced"], 2);
  EXPECT_EQ(by_name["QUIET"]["changed"], 0);
  EXPECT_FALSE(by_name["QUIET"].contains("detail"));

  const auto lines = log.with_message("Background shared sync");
  // Both pushes are in the records, but QUIET neither changed nor failed anything and so writes no
  // log line.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["name"], "L");
  EXPECT_EQ(lines[0]["kind"], "list");
  EXPECT_EQ(lines[0]["trigger"], "manual");
  EXPECT_EQ(lines[0]["synced"], 3);
  EXPECT_EQ(lines[0]["changed"], 1);
  EXPECT_EQ(lines[0]["errors"], 3);
  EXPECT_EQ(queue.view()["running"], "");
}

TEST_F(SharedSyncWorkerTest, ALongDetailIsCutOnACharacterBoundaryAndStaysValidJson) {
  std::vector<base::Json> results;
  // Cyrillic letters take two bytes each, so the first entry has 42 bytes and forty of them are
  // far over the limit. The cut is likely to meet a two-byte character, which a cut at a fixed
  // byte could split.
  for (int i = 0; i < 40; ++i)
    results.push_back({{"router_name", "маршрутизатор-" + std::to_string(i)}, {"status", "error"}, {"error", "ошибка"}});
  lists.objects["L"] = results;
  queue.queue("list", "L", "manual", 0s);
  worker.run_queue(base::Context::background());
  const std::string detail = events()[0]["detail"];
  ASSERT_TRUE(detail.ends_with("…"));
  // The limit holds for the kept text; the mark for the cut comes on top of it.
  EXPECT_LE(detail.size(), SharedSyncWorker::kDetailBytes + std::string("…").size());
  // Stepping back to a character boundary costs at most three bytes in UTF-8, so a much shorter
  // detail would mean that too much was dropped.
  EXPECT_GT(detail.size(), SharedSyncWorker::kDetailBytes - 4);
  EXPECT_TRUE(detail.starts_with("маршрутизатор-0: ошибка; маршрутизатор-1: "));
  // A split character would make the dump throw, and strict parsing refuse it.
  std::string dumped;
  ASSERT_NO_THROW(dumped = queue.view().dump());
  EXPECT_TRUE(nlohmann::json::accept(dumped));

  // The limit is 500 bytes: 500 pass unchanged and 501 are cut. "é" has two bytes, so after 499
  // letters it would be split and is dropped whole; after 498 it ends exactly at 500 and stays,
  // while the "b" goes.
  for (const auto& [text, want] : std::vector<std::pair<std::string, std::string>>{
           {std::string(500, 'a'), std::string(500, 'a')},
           {std::string(501, 'a'), std::string(500, 'a') + "…"},
           {std::string(499, 'a') + "é", std::string(499, 'a') + "…"},
           {std::string(498, 'a') + "é" + "b", std::string(498, 'a') + "é…"},
       })
    EXPECT_EQ(SharedSyncWorker::cut_detail(text), want) << text.size();
}

TEST_F(SharedSyncWorkerTest, KeepsTheNewestFiftyRecords) {
  // One record more than is kept, so the oldest, L0, falls out and L1 is the last one left.
  for (int i = 0; i < 51; ++i) queue.record({.kind = "list", .name = "L" + std::to_string(i)});
  const auto e = events();
  ASSERT_EQ(e.size(), 50u);
  EXPECT_EQ(e[0]["name"], "L50");
  EXPECT_EQ(e[49]["name"], "L1");
}

TEST_F(SharedSyncWorkerTest, TheThreadTicksOnTheClockAndStopsWhenTheContextEnds) {
  auto root = base::Context::background().with_cancel();
  queue.queue("list", "L", "manual", 0s);
  worker.start(root);
  // The thread must already be waiting on the clock. If the clock moved first, the thread would
  // set its deadline from the later time, and this step would not wake it.
  ASSERT_TRUE(test::eventually([&] { return clock.next_deadline().has_value(); }));
  clock.advance(15s);
  // The record is written after the push, so once it shows up the pusher's list can be checked.
  ASSERT_TRUE(test::eventually([&] { return !queue.view()["events"].is_null(); }));
  EXPECT_EQ(lists.pushes, Strings{"L"});
  root.cancel();
  worker.stop();  // joins; returns only once the thread ended
}

TEST(SharedSyncSettings, LoadAndPutClampWithMissingKeysAtTheirLowerEnd) {
  struct Case {
    std::string text;
    SharedSyncSettings want;
  };
  // The interval is held between 5 and 1440 and the debounce between 10 and 600. A missing number
  // reads as zero and is raised to the lower end, and a missing switch reads as off, so "{}" does
  // not give the defaults. 99999999999 does not fit into 32 bits and must still end at 1440
  // instead of wrapping round.
  for (const auto& c : std::vector<Case>{
           {"", {.enabled = true, .interval_minutes = 60, .debounce_seconds = 45}},
           {"{}", {.enabled = false, .interval_minutes = 5, .debounce_seconds = 10}},
           {R"({"enabled":true,"interval_minutes":1})", {.enabled = true, .interval_minutes = 5, .debounce_seconds = 10}},
           {R"({"enabled":true,"interval_minutes":2000,"debounce_seconds":5})",
            {.enabled = true, .interval_minutes = 1440, .debounce_seconds = 10}},
           {R"({"enabled":true,"interval_minutes":99999999999,"debounce_seconds":601})",
            {.enabled = true, .interval_minutes = 1440, .debounce_seconds = 600}},
           {R"({"enabled":false,"interval_minutes":30,"debounce_seconds":20})",
            {.enabled = false, .interval_minutes = 30, .debounce_seconds = 20}},
       }) {
    test::ManualClock clock;
    SharedSyncQueue q(clock);
    q.load(c.text);
    EXPECT_EQ(q.settings(), c.want) << c.text;
    EXPECT_FALSE(q.load_failed()) << c.text;
    // The export holds the values after clamping, so a setting out of range does not come back
    // with the next load.
    EXPECT_EQ(base::Json::parse(q.export_section()), base::Json(c.want)) << c.text;
  }
}

TEST(SharedSyncSettings, ASectionThatDoesNotDecodeIsLoggedAndKeepsTheSettings) {
  // Text that is not JSON, and two fields of the wrong type. Unlike numbers out of range, these
  // are not repaired: the section is refused as a whole and the defaults stay.
  for (const std::string text : {"[1,", R"({"enabled":"yes"})", R"({"interval_minutes":"ten"})"}) {
    test::ManualClock clock;
    SharedSyncQueue q(clock);
    test::LogCapture log;
    q.load(text);
    EXPECT_EQ(q.settings(), SharedSyncSettings{}) << text;
    EXPECT_TRUE(q.load_failed()) << text;
    EXPECT_EQ(log.with_message("Failed to parse persisted shared-sync settings").size(), 1u) << text;
    // Saving new settings clears the failure mark, since there is now something valid to write in
    // place of the unreadable section.
    q.put_settings({.enabled = false});
    EXPECT_FALSE(q.load_failed()) << text;
  }
}

}  // namespace
}  // namespace cvbgp::api
