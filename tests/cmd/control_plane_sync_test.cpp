// Control-plane sync in the built daemon, against a stub control plane and
// stub edges: what a POP's documents store, push, retire and rebuild, the
// status routes, and a forced pass.
#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/chrono_literals.hpp"
#include "base/json.hpp"
#include "support/eventually.hpp"
#include "support/file_text.hpp"
#include "support/http_stub.hpp"
#include "support/signed_in_central.hpp"

namespace cvbgp::test {
namespace {

// A customer of another POP (ams-2) that no document of ams may retire.
constexpr const char* kOtherPopState = R"({"customers": [
  {"id": "cp-ams-2-65010", "name": "AS65010", "peer_asn": 65010, "neighbor_ips": ["192.0.2.90"],
   "max_prefixes": 10, "description": "", "is_enabled": true, "source": "control-plane", "prefixes": null,
   "created_at": "0001-01-01T00:00:00Z", "updated_at": "0001-01-01T00:00:00Z"}]})";

// The control plane's documents, one per POP, changed by the test.
class StubControlPlane {
 public:
  StubControlPlane() = default;
  // Registers the version route and the document route of one POP. Both look into docs_ when a
  // request comes, so a later publish changes the answers without registering again. The handlers
  // outlive this call, hence the copy of pop.
  void serve(const std::string& pop) {
    stub.on("GET", "/bgp/control-plane/" + pop + "/version", [this, pop](const HttpStub::Received&) {
      std::lock_guard lock(mu_);
      return HttpStub::Answer{.body = base::Json{{"success", true}, {"data", {{"version", docs_[pop].first}}}}.dump()};
    });
    stub.on("GET", "/bgp/control-plane/" + pop, [this, pop](const HttpStub::Received&) {
      std::lock_guard lock(mu_);
      // A POP that is served but not yet published gets a default entry here: null data, which the
      // next line turns into an object holding only an empty version. The version goes into a
      // copy, so the stored document stays as published.
      base::Json data = docs_[pop].second;
      data["version"] = docs_[pop].first;
      return HttpStub::Answer{.body = base::Json{{"success", true}, {"data", data}}.dump()};
    });
  }
  // Version and document change together under the lock the handlers take, so no single answer
  // pairs a new version with old data.
  void publish(const std::string& pop, const std::string& version, base::Json data) {
    std::lock_guard lock(mu_);
    docs_[pop] = {version, std::move(data)};
  }
  HttpStub stub;

 private:
  std::mutex mu_;
  std::map<std::string, std::pair<std::string, base::Json>> docs_;
};

// One entry of a document's neighbors list. The daemon builds the customer id from the POP code
// and asn, so code AMS with asn 64500 becomes cp-AMS-64500, and exportTable reappears in the
// description as export=full.
base::Json neighbour(const std::string& asn, const std::string& v4, const std::string& v6 = "") {
  return {{"asn", asn}, {"owns", true}, {"neighbors", {{"v4", v4}, {"v6", v6}}}, {"exportTable", "full"},
          {"maxPrefix", {{"v4", 100}, {"v6", 10}}}, {"import", {{"v4", {{{"prefix", "198.51.100.0/24"}}}}}}};
}

// A central in a temporary directory with a stub control plane and a stub edge. Tests publish a
// document, force a pass with sync_and_wait, then compare the edge's requests, the customer list,
// the state file and the log.
class ControlPlaneDaemon : public ::testing::Test {
 protected:
  // Stops the daemon while the stubs it talks to and its directory still exist; the members are
  // destroyed only after this body.
  ~ControlPlaneDaemon() override { central_.stop(); }

  // With a poll interval of one hour, the passes after start-up are in practice the ones a test
  // forces. The extra text continues the control_plane block, so it must be indented by two spaces
  // and end with a newline.
  void start(const std::string& control_plane_extra = "") {
    std::string yaml = fmt::format(
        "control_plane:\n  enabled: true\n  endpoint: {}/\n  secret: cp-secret\n  poll_interval: 1h\n{}",
        cp_.stub.url(), control_plane_extra);
    central_.start(dir_, {.router_id = "192.0.2.250", .extra_yaml = yaml});
    ASSERT_FALSE(HasFatalFailure());
  }
  void add_edge(const std::string& name, const std::string& short_name, const std::string& url,
                const std::string& peer_ip = "") {
    base::Json edge{{"name", name}, {"short_name", short_name}, {"api_url", url}, {"api_secret", "edge-secret"}};
    // Without an address the field is left out altogether, not sent as an empty string.
    if (!peer_ip.empty()) edge["peer_ip"] = peer_ip;
    auto created = central_.call("POST", "/api/edges", edge);
    ASSERT_EQ(created.status, 201) << created.text;
  }
  base::Json pops() { return central_.call("GET", "/api/control-plane/status").body["pops"]; }
  // A forced pass, and its end: the POP's attempt time moves.
  void sync_and_wait(const std::string& pop) {
    // Read before the request: a quick pass could otherwise end first, and the wait would look for
    // a change that had already happened. A POP not listed yet gives an empty string.
    const base::Json before = pops().value(pop, base::Json::object()).value("last_sync", "");
    auto started = central_.call("POST", "/api/control-plane/sync");
    ASSERT_EQ(started.status, 200) << started.text;
    EXPECT_EQ(started.body, (base::Json{{"status", "sync_started"}}));
    // The year 1 time marks a POP that is listed but has had no attempt. It must be ruled out by
    // itself, because after an empty "before" it would pass for a change.
    ASSERT_TRUE(eventually([&] {
      auto p = pops();
      return p.contains(pop) && p[pop].value("last_sync", "") != before &&
             p[pop].value("last_sync", "") != "0001-01-01T00:00:00Z";
    }, 60s)) << pops().dump();
  }
  std::vector<std::string> customer_ids() {
    std::vector<std::string> ids;
    for (const auto& c : central_.call("GET", "/api/customers").body) ids.push_back(c.value("id", ""));
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  // The edge's peer requests since `from`, as "METHOD target [neighbor_ip]".
  static std::vector<std::string> peer_requests(const HttpStub& s, std::size_t from = 0) {
    std::vector<std::string> out;
    const auto all = s.requests();
    for (std::size_t i = from; i < all.size(); ++i) {
      const auto& r = all[i];
      if (!r.path.starts_with("/api/peers")) continue;
      std::string line = r.method + " " + r.target;
      // A POST carries the neighbour's address in its body, while a DELETE already has it in the
      // target.
      if (r.method == "POST") line += " " + base::Json::parse(r.body).value("neighbor_ip", "");
      out.push_back(line);
    }
    return out;
  }

  TempDir dir_;
  StubControlPlane cp_;
  HttpStub edge_;
  SignedInCentral central_;
};

TEST_F(ControlPlaneDaemon, DocumentsStoreRetireAndMoveCustomersOnTheEdge) {
  // Must be written before start, so that the daemon loads it. Apart from letter case,
  // cp-ams-2-65010 begins like the ids of ams, so retiring by a plain "cp-ams-" prefix would take
  // it along and the lists below would lack it.
  dir_.write("state.json", kOtherPopState);
  cp_.serve("ams");
  edge_.on("POST", "/api/peers", {.status = 201, .body = R"({"status":"created"})"});
  start();
  add_edge("edge-ams", "AMS", edge_.url());
  auto made = central_.call("POST", "/api/customers", {{"id", "cust-acme"}, {"name", "Acme"}, {"peer_asn", 64512},
                                                       {"neighbor_ips", {"192.0.2.1"}}, {"max_prefixes", 0}});
  ASSERT_EQ(made.status, 201) << made.text;

  cp_.publish("ams", "v1", {{"pop", {{"code", "AMS"}}},
                            {"neighbors", {neighbour("64500", "192.0.2.11"), neighbour("64501", "192.0.2.12", "")}}});
  // Any peer requests caused by adding the edge or cust-acme lie below this mark and don't count
  // for the pass.
  std::size_t mark = edge_.requests().size();
  sync_and_wait("ams");
  // The status is keyed by the lower-case POP, although the edge's short name and the document's
  // code are AMS; the customer ids keep the document's spelling.
  auto status = pops()["ams"];
  EXPECT_EQ(status["version"], "v1");
  EXPECT_EQ(status["customers"], 2);
  EXPECT_FALSE(status.contains("last_error")) << status.dump();
  EXPECT_EQ(customer_ids(), (std::vector<std::string>{"cp-AMS-64500", "cp-AMS-64501", "cp-ams-2-65010", "cust-acme"}));
  // One push for each neighbour: the empty v6 address leads to none.
  EXPECT_EQ(peer_requests(edge_, mark),
            (std::vector<std::string>{"POST /api/peers 192.0.2.11", "POST /api/peers 192.0.2.12"}));
  // Read without another wait, so the customers must be on disk by the time the attempt time
  // moves.
  const std::string state = read_file(dir_.file("state.json"));
  EXPECT_NE(state.find("cp-AMS-64501"), std::string::npos);
  EXPECT_NE(state.find("control-plane AMS (export=full)"), std::string::npos);
  // The status is the daemon status's too.
  EXPECT_EQ(central_.call("GET", "/api/status").body["control_plane"]["pops"]["ams"]["version"], "v1");

  // 64500 goes; 64501 loses .12 and takes over .11 of 64500; 64502 comes
  // with .13. Every removal comes before the pushes, so the moved address stays.
  cp_.publish("ams", "v2", {{"pop", {{"code", "AMS"}}},
                            {"neighbors", {neighbour("64501", "192.0.2.11"), neighbour("64502", "192.0.2.13")}}});
  mark = edge_.requests().size();
  sync_and_wait("ams");
  EXPECT_EQ(pops()["ams"]["customers"], 2);
  auto seen = peer_requests(edge_, mark);
  ASSERT_EQ(seen.size(), 4u) << ::testing::PrintToString(seen);
  // The two removals may come in either order, so only they are sorted. The pushes after them are
  // compared in the document's order.
  std::vector<std::string> deletes(seen.begin(), seen.begin() + 2);
  std::sort(deletes.begin(), deletes.end());
  EXPECT_EQ(deletes, (std::vector<std::string>{"DELETE /api/peers/192.0.2.11", "DELETE /api/peers/192.0.2.12"}));
  EXPECT_EQ(std::vector<std::string>(seen.begin() + 2, seen.end()),
            (std::vector<std::string>{"POST /api/peers 192.0.2.11", "POST /api/peers 192.0.2.13"}));
  EXPECT_EQ(customer_ids(),
            (std::vector<std::string>{"cp-AMS-64501", "cp-AMS-64502", "cp-ams-2-65010", "cust-acme"}));
  EXPECT_NE(central_.err().find("Control-plane customer retired"), std::string::npos);

  // No neighbours: every customer of the POP goes, nobody else's.
  cp_.publish("ams", "v3", {{"pop", {{"code", "AMS"}}}});
  mark = edge_.requests().size();
  sync_and_wait("ams");
  seen = peer_requests(edge_, mark);
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"DELETE /api/peers/192.0.2.11", "DELETE /api/peers/192.0.2.13"}));
  EXPECT_EQ(customer_ids(), (std::vector<std::string>{"cp-ams-2-65010", "cust-acme"}));
  // A document with no neighbors key counts as an empty list, not as "no change", and the POP
  // stays in the status.
  EXPECT_EQ(pops()["ams"]["customers"], 0);
}

TEST_F(ControlPlaneDaemon, PolicyRebuildsOnlyOnAChangedPair) {
  cp_.serve("ams");
  HttpStub other_edge;
  for (auto* s : {&edge_, &other_edge}) s->on("POST", "/api/fabric-config", {.body = R"({"status":"ok"})"});
  start();
  // Fabric policies, and so their pushes, exist for edges with a BGP address.
  add_edge("edge-ams", "ams", edge_.url(), "192.0.2.31");
  // No document is served for fra, yet its edge must get the new pair too: the tiers taken from
  // the ams document reach both edges.
  add_edge("edge-fra", "fra", other_edge.url(), "192.0.2.32");
  // Adding the edges pushes too: the pushes that count carry the new pair.
  auto pushes = [&](const HttpStub& s) {
    std::size_t n = 0;
    for (const auto& r : s.requests()) {
      if (r.method != "POST" || r.path != "/api/fabric-config") continue;
      const auto body = base::Json::parse(r.body, nullptr, false);
      // The document sets only wave, to 250; 80 is the fallback the daemon uses when the document
      // gives none.
      if (body.value("wave_local_pref", 0) == 250 && body.value("fallback_local_pref", 0) == 80) ++n;
    }
    return n;
  };

  cp_.publish("ams", "v1", {{"pop", {{"code", "ams"}}}, {"policy", {{"localPref", {{"wave", 250}}}}}});
  sync_and_wait("ams");
  // sync_and_wait sees only the attempt time move, so the pushes to the edges get a wait of their
  // own.
  EXPECT_TRUE(eventually([&] { return pushes(edge_) == 1 && pushes(other_edge) == 1; }, 30s))
      << pushes(edge_) << " " << pushes(other_edge);
  const std::string log = central_.err();
  auto at = log.find("Control-plane local-pref tiers changed");
  ASSERT_NE(at, std::string::npos) << log;
  // Cuts out the one log line around the message, so that the tiers can't be matched in a
  // neighbouring line. When no newline comes before it, the line starts at 0.
  const std::size_t begin = log.rfind('\n', at) == std::string::npos ? 0 : log.rfind('\n', at) + 1;
  const std::string line = log.substr(begin, log.find('\n', at) - begin);
  EXPECT_NE(line.find("\"wave\":250"), std::string::npos) << line;
  EXPECT_NE(line.find("\"fallback\":80"), std::string::npos) << line;

  // The same pair again, then zeros: nothing changes, nothing is rebuilt.
  for (const base::Json& prefs : {base::Json{{"wave", 250}}, base::Json{{"wave", 0}, {"waveFallback", 0}}}) {
    cp_.publish("ams", "v2", {{"pop", {{"code", "ams"}}}, {"policy", {{"localPref", prefs}}}});
    sync_and_wait("ams");
  }
  // Searching from at + 1 skips the first message, so only a second rebuild would be found.
  EXPECT_EQ(central_.err().find("Control-plane local-pref tiers changed", at + 1), std::string::npos) << "rebuilt again";
  EXPECT_EQ(pushes(edge_), 1u);
  EXPECT_EQ(pushes(other_edge), 1u);
}

TEST_F(ControlPlaneDaemon, WithoutAnEdgeCustomersAreOnlyStoredAndPinnedPopsAreSynced) {
  cp_.serve("fra");
  // Published before start, because the pass at start-up is the one under test and the next timed
  // one is an hour away.
  cp_.publish("fra", "f1", {{"pop", {{"code", "fra"}}}, {"neighbors", {neighbour("64600", "192.0.2.60")}}});
  start("  pops: [fra]\n");
  // The first pass runs at start-up, without any request.
  ASSERT_TRUE(eventually([&] { return pops().value("fra", base::Json::object()).value("version", "") == "f1"; }, 60s))
      << pops().dump();
  EXPECT_FALSE(pops()["fra"].contains("last_error"));
  EXPECT_EQ(customer_ids(), std::vector<std::string>{"cp-fra-64600"});
  EXPECT_NE(central_.err().find("Control-plane document stored — no edge RR registered for POP yet"), std::string::npos);
  EXPECT_NE(central_.err().find("Control-plane sync started"), std::string::npos);
  for (const auto& r : cp_.stub.requests()) {
    if (!r.path.starts_with("/bgp/control-plane/")) continue;
    EXPECT_EQ(r.header("X-BGP-Secret"), "cp-secret");
    // The configured endpoint ends in a slash and the route begins with one; joined as they stand
    // they would put "//" into the target.
    EXPECT_EQ(r.target.find("//"), std::string::npos) << r.target;
  }
}

TEST_F(ControlPlaneDaemon, LivePopsAreTheEdgesWithAnApiAddress) {
  cp_.serve("ams");
  cp_.publish("ams", "a1", {{"pop", {{"code", "ams"}}}});
  start();
  add_edge("edge-ams", "AMS", edge_.url());
  add_edge("edge-fra", "fra", "");
  sync_and_wait("ams");
  // Held in a variable because items() refers to the object it is called on, which has to live
  // through the loop.
  const base::Json listed = pops();
  std::vector<std::string> keys;
  for (const auto& [pop, status] : listed.items()) keys.push_back(pop);
  EXPECT_EQ(keys, std::vector<std::string>{"ams"});
}

TEST(ControlPlaneDisabled, StatusIsOffAndSyncIsRefused) {
  TempDir dir;
  SignedInCentral central;
  // No control_plane section is given, so this runs with the default, which is off.
  central.start(dir, {.router_id = "192.0.2.251"});
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  EXPECT_EQ(central.call("GET", "/api/control-plane/status").body, (base::Json{{"enabled", false}}));
  EXPECT_EQ(central.call("GET", "/api/status").body["control_plane"], (base::Json{{"enabled", false}}));
  auto refused = central.call("POST", "/api/control-plane/sync");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, (base::Json{{"error", "control plane not enabled"}}));
  central.stop();
}

}  // namespace
}  // namespace cvbgp::test
