// The customer API of the built daemon against two stub edges: what is
// stored, written and announced, what the edges are sent and in which
// order, the control plane's read-only customers, and a restart.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/chrono_literals.hpp"
#include "base/json.hpp"
#include "support/eventually.hpp"
#include "support/file_text.hpp"
#include "support/http_stub.hpp"
#include "support/signed_in_central.hpp"
#include "support/ws_test_client.hpp"

namespace cvbgp::test {
namespace {

// A distinctive text, so that finding it in an answer, an event or the log can only mean that the
// password got there.
constexpr const char* kPassword = "md5-never-shown";
constexpr const char* kReadOnly =
    "customer is managed by the PHP control plane and is read-only here \u2014 edit it in Tavrin";

// Customers the control plane left in the state file: one of POP ams, which
// no edge serves.
constexpr const char* kControlPlaneState = R"({"customers": [
  {"id": "cp-ams-65001", "name": "AS65001", "peer_asn": 65001, "neighbor_ips": ["192.0.2.61"],
   "max_prefixes": 10, "description": "", "is_enabled": true, "source": "control-plane", "prefixes": null,
   "created_at": "0001-01-01T00:00:00Z", "updated_at": "0001-01-01T00:00:00Z"}]})";

// Runs the built daemon on a temporary directory with two HTTP stubs as edges. The stubs record
// what they receive, and state.json in the directory is what survives a restart.
class CustomersDaemon : public ::testing::Test {
 protected:
  CustomersDaemon() {
    // Both edges accept a peer by default. A test that needs a failing edge replaces the reply
    // with another on() call.
    for (auto* s : {&edge_a_, &edge_b_}) s->on("POST", "/api/peers", {.status = 201, .body = R"({"status":"created"})"});
  }
  // Stops the daemon while the stubs and the directory it uses still exist.
  ~CustomersDaemon() override { central_.stop(); }

  // A state file has to be written before this call to be loaded. After central_.stop() it can be
  // called again on the same directory, which makes a restart.
  void start(const std::string& extra_yaml = "") {
    central_.start(dir_, {.router_id = "192.0.2.250", .extra_yaml = extra_yaml});
    ASSERT_FALSE(HasFatalFailure());
  }
  void add_edges() {
    for (auto [name, stub] : {std::pair{"edge-one", &edge_a_}, {"edge-two", &edge_b_}}) {
      // The short names become the POPs, edge-one and edge-two. Neither is ams, so a control-plane
      // customer of that POP has no edge to go to.
      auto created = call("POST", "/api/edges",
                          {{"name", name}, {"short_name", name}, {"api_url", stub->url()}, {"api_secret", "edge-secret"}});
      ASSERT_EQ(created.status, 201) << created.text;
    }
  }

  // Every answer is checked for the password.
  ApiAnswer call(std::string_view method, std::string_view target, const base::Json& body = nullptr) {
    auto a = central_.call(method, target, body);
    // An EXPECT, so the answer still reaches the caller and its own checks run as well.
    EXPECT_EQ(a.text.find(kPassword), std::string::npos) << method << " " << target << ": " << a.text;
    return a;
  }

  // The edge's requests as "METHOD target neighbor_ip" lines.
  static std::vector<std::string> seen(const HttpStub& s) {
    std::vector<std::string> out;
    for (const auto& r : s.requests()) {
      std::string line = r.method + " " + r.target;
      // A DELETE has the address in its target already, but a POST carries it in the body. A body
      // without one leaves an empty last field.
      if (r.method == "POST") line += " " + base::Json::parse(r.body).value("neighbor_ip", "");
      out.push_back(line);
    }
    return out;
  }

  // Read from disk on each call, so two calls can be compared to see whether a request wrote the
  // file.
  std::string state_text() const { return read_file(dir_.file("state.json")); }

  TempDir dir_;
  HttpStub edge_a_;
  HttpStub edge_b_;
  SignedInCentral central_;
};

TEST_F(CustomersDaemon, CreateAndUpdateStorePushAndAnnounceWithoutThePassword) {
  start();
  add_edges();
  // Connected before the first change, so that no event is sent before the test listens.
  WsTestClient ws(central_.admin_port(), {{"Cookie", central_.cookie()}}, 60s);
  ASSERT_TRUE(ws.open()) << ws.handshake_error();

  // Sends is_enabled false and max_prefixes 0 on purpose: creation replaces them with true and
  // 100, as the checks below show.
  auto created = call("POST", "/api/customers",
                      {{"id", "cust-acme"}, {"name", "Acme"}, {"peer_asn", 64512}, {"neighbor_ips", {"192.0.2.1"}},
                       {"password", kPassword}, {"is_enabled", false}, {"max_prefixes", 0},
                       {"prefixes", {{{"prefix", "198.51.100.0/24"}}}}});
  ASSERT_EQ(created.status, 201) << created.text;
  EXPECT_EQ(created.body["status"], "created");
  EXPECT_EQ(created.body["edge_sync"], "ok");
  EXPECT_EQ(created.body["customer"]["is_enabled"], true);
  EXPECT_EQ(created.body["customer"]["max_prefixes"], 100);
  EXPECT_EQ(created.body["customer"]["has_password"], true);
  ASSERT_TRUE(ws.wait_for("customer.created", [](const base::Json& m) { return m["data"]["id"] == "cust-acme"; }, 30s));
  // One address means one POST to each edge. The peer's id is the customer's id with the position
  // of the address, so the first is cust-acme-ip0.
  for (auto* stub : {&edge_a_, &edge_b_}) {
    ASSERT_EQ(stub->count("POST", "/api/peers"), 1u);
    const auto r = stub->requests().back();
    EXPECT_EQ(r.header("X-Edge-Secret"), "edge-secret");
    auto body = base::Json::parse(r.body);
    EXPECT_EQ(body["id"], "cust-acme-ip0");
    EXPECT_EQ(body["password"], kPassword) << "the edges need it";
    // The IPv6 limit was not in the request. The daemon fills it in: 50 beside the customer's 100.
    EXPECT_EQ(body["max_prefixes_v6"], 50);
  }
  EXPECT_NE(state_text().find(kPassword), std::string::npos) << "the state file keeps it";
  struct stat st{};
  ASSERT_EQ(::stat(dir_.file("state.json").c_str(), &st), 0);
  // The mask keeps the permission bits. The file holds the password in clear text, so nobody but
  // its owner may read it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // As sent: no defaults; no password key keeps the stored one. The old
  // address leaves the edges before the new one is pushed.
  auto updated = call("PUT", "/api/customers/cust-acme",
                      {{"name", "Acme"}, {"peer_asn", 64512}, {"neighbor_ips", {"192.0.2.5"}}, {"max_prefixes", 0}});
  ASSERT_EQ(updated.status, 200) << updated.text;
  EXPECT_EQ(updated.body["edge_sync"], "ok");
  // An update takes the body as the whole record: the missing is_enabled becomes false, 0 stays 0,
  // and the missing prefixes drop the stored list. The password is the exception.
  EXPECT_EQ(updated.body["customer"]["is_enabled"], false);
  EXPECT_EQ(updated.body["customer"]["max_prefixes"], 0);
  EXPECT_EQ(updated.body["customer"]["has_password"], true);
  EXPECT_EQ(updated.body["customer"]["prefixes"], nullptr);
  // The last request is the push of the new address. It has to carry the stored password, though
  // the update didn't send one.
  EXPECT_EQ(base::Json::parse(edge_a_.requests().back().body)["password"], kPassword);
  ASSERT_TRUE(ws.wait_for("customer.updated", [](const base::Json&) { return true; }, 30s));
  for (auto* stub : {&edge_a_, &edge_b_}) {
    // The complete list since the start, so an extra or a reordered request would fail too.
    EXPECT_EQ(seen(*stub), (std::vector<std::string>{"POST /api/peers 192.0.2.1", "DELETE /api/peers/192.0.2.1",
                                                     "POST /api/peers 192.0.2.5"}));
  }

  // "" clears it; the edges then get none.
  auto cleared = call("PUT", "/api/customers/cust-acme",
                      {{"name", "Acme"}, {"peer_asn", 64512}, {"neighbor_ips", {"192.0.2.5"}}, {"password", ""}});
  ASSERT_EQ(cleared.status, 200) << cleared.text;
  EXPECT_EQ(cleared.body["customer"]["has_password"], false);
  // The key is left out of the push, not sent as an empty string.
  EXPECT_FALSE(base::Json::parse(edge_a_.requests().back().body).contains("password"));
  EXPECT_EQ(state_text().find(kPassword), std::string::npos);

  // A POST with a stored id replaces it, its old peers removed first.
  auto replaced = call("POST", "/api/customers",
                       {{"id", "cust-acme"}, {"name", "Acme"}, {"peer_asn", 64512}, {"neighbor_ips", {"192.0.2.7"}}});
  ASSERT_EQ(replaced.status, 201) << replaced.text;
  auto lines = seen(edge_b_);
  // Guards the end() - 2 below, which needs at least two lines.
  ASSERT_GE(lines.size(), 2u);
  // Compares the last two requests alone, since the earlier updates have left theirs in the list
  // as well.
  EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
            (std::vector<std::string>{"DELETE /api/peers/192.0.2.5", "POST /api/peers 192.0.2.7"}));

  // A body that does not decode: 400, and the password is not echoed.
  for (const auto& body : {base::Json{{"password", kPassword}, {"peer_asn", "x"}},
                           base::Json{{"neighbor_ips", "192.0.2.1"}, {"password", kPassword}}}) {
    // The first body has a text for the ASN, the second a single text in place of the address
    // list. call() checks that neither error repeats the password.
    auto bad = call("POST", "/api/customers", body);
    EXPECT_EQ(bad.status, 400) << bad.text;
    EXPECT_FALSE(bad.body.value("error", "").empty()) << bad.text;
  }

  // Only IP literals are stored.
  for (const auto* method : {"POST", "PUT"}) {
    // One bad address refuses the whole request, though the other is valid. An address later
    // becomes part of the DELETE target sent to the edges, so "../config" would change the path.
    auto bad = call(method, std::string(method) == "POST" ? "/api/customers" : "/api/customers/cust-acme",
                    {{"name", "X"}, {"neighbor_ips", {"192.0.2.1", "../config"}}});
    EXPECT_EQ(bad.status, 400) << method;
    EXPECT_EQ(bad.body.value("error", ""), "invalid neighbor IP \"../config\"") << method;
  }
  auto deleted = call("DELETE", "/api/customers/cust-acme");
  EXPECT_EQ(deleted.status, 200);
  ASSERT_TRUE(ws.wait_for("customer.deleted", [](const base::Json& m) { return m["data"]["id"] == "cust-acme"; }, 30s));
  EXPECT_EQ(call("GET", "/api/customers/cust-acme").status, 404);
  // Covers the events received so far, from the creation to the deletion.
  for (const auto& text : ws.texts()) EXPECT_EQ(text.find(kPassword), std::string::npos) << text;
  EXPECT_EQ(central_.err().find(kPassword), std::string::npos) << "the password was logged";
}

TEST_F(CustomersDaemon, AFailedPushIsStoredUnannouncedAndControlPlaneCustomersAreReadOnly) {
  dir_.write("state.json", kControlPlaneState);
  // The address ends in a slash while the links expected below have a single one, so the daemon
  // has to trim it.
  start("tavrin:\n  console_url: https://tavrin.example/\n");
  add_edges();
  // Only the second edge fails. One refusal is enough for edge_sync to report a failure, even
  // though the first edge took the peer.
  edge_b_.on("POST", "/api/peers", {.status = 503, .body = R"({"error":"edge busy"})"});
  WsTestClient ws(central_.admin_port(), {{"Cookie", central_.cookie()}}, 60s);
  ASSERT_TRUE(ws.open()) << ws.handshake_error();

  const std::string before = state_text();
  auto created = call("POST", "/api/customers", {{"id", "cust-down"}, {"name", "Down"}, {"neighbor_ips", {"192.0.2.9"}}});
  ASSERT_EQ(created.status, 201) << created.text;
  const std::string sync = created.body.value("edge_sync", "");
  EXPECT_TRUE(sync.starts_with("failed: ")) << sync;
  // The edge's own error text is passed on, so the caller can see why the push failed.
  EXPECT_NE(sync.find("edge busy"), std::string::npos) << sync;
  // The failed push doesn't undo the creation: the customer is stored and written, and a later
  // sync can send it.
  EXPECT_EQ(call("GET", "/api/customers/cust-down").status, 200);
  EXPECT_NE(state_text(), before);
  EXPECT_NE(state_text().find("cust-down"), std::string::npos);
  // Deletion is always announced: once it came, a creation event would have too.
  ASSERT_EQ(call("DELETE", "/api/customers/cust-down").status, 200);
  ASSERT_TRUE(ws.wait_for("customer.deleted", [](const base::Json& m) { return m["data"]["id"] == "cust-down"; }, 30s));
  for (const auto& text : ws.texts()) EXPECT_EQ(text.find("customer.created"), std::string::npos) << text;

  // Control-plane ids and sources are not created here.
  for (const auto& body : {base::Json{{"id", "cp-ams-65001"}, {"name", "X"}},
                           base::Json{{"name", "X"}, {"source", "control-plane"}}}) {
    // Either a cp- id or the control-plane source is enough for the refusal. The second body has
    // no id at all.
    auto refused = call("POST", "/api/customers", body);
    EXPECT_EQ(refused.status, 409) << body.dump();
    EXPECT_EQ(refused.body.value("error", ""),
              "control-plane customers are created in Tavrin, not here (cp-* ids are reserved for the control-plane "
              "sync)");
  }
  // Taken after the refused creations as the base for the count after sync-all.
  const auto edge_posts = edge_a_.count("POST", "/api/peers");

  // Every change of a stored control-plane customer: the read-only object.
  ASSERT_EQ(call("POST", "/api/customers", {{"id", "cust-api"}, {"name", "Api"}, {"peer_asn", 65009}}).status, 201);
  // An update may set the source, unlike a creation, and from then on the customer is read-only.
  // This gives a control-plane customer with an ordinary id.
  ASSERT_EQ(call("PUT", "/api/customers/cust-api", {{"name", "Api"}, {"peer_asn", 65009}, {"source", "control-plane"}})
                .status,
            200);
  struct Change {
    const char* method;
    std::string target;
    base::Json body;
  };
  for (const auto& [id, url] : {std::pair{"cp-ams-65001", "https://tavrin.example/infra/ipam/bgp/peer/65001?location=ams"},
                                {"cust-api", "https://tavrin.example/infra/ipam/bgp/peer"}}) {
    const std::string base = std::string("/api/customers/") + id;
    // The five ways to change a stored customer. The last is a creation with a stored id, which
    // would otherwise replace it.
    const Change changes[] = {
        {"PUT", base, {{"name", "Y"}}},
        {"DELETE", base, nullptr},
        {"POST", base + "/prefixes", {{"prefix", "203.0.113.0/24"}}},
        {"DELETE", base + "/prefixes/203.0.113.0/24", nullptr},
        {"POST", "/api/customers", {{"id", id}, {"name", "Y"}}},
    };
    for (const auto& c : changes) {
      SCOPED_TRACE(std::string(c.method) + " " + c.target + " " + c.body.dump());
      auto refused = call(c.method, c.target, c.body);
      EXPECT_EQ(refused.status, 409);
      // A creation with a cp- id is refused for its id, with the other text. For cust-api the same
      // request gets as far as the stored record and answers with the read-only object.
      if (std::string(id) == "cp-ams-65001" && c.target == "/api/customers") continue;  // the creation text
      EXPECT_EQ(refused.body, (base::Json{{"error", kReadOnly}, {"edit_url", url}, {"source", "control-plane"},
                                          {"read_only", true}}));
    }
  }
  // The refused requests tried to rename it to Y, so the old name shows that none of them was
  // applied.
  EXPECT_EQ(call("GET", "/api/customers/cp-ams-65001").body.value("name", ""), "AS65001");

  // Syncing: the control-plane customer has no edge of its POP.
  auto sync_cp = call("POST", "/api/customers/cp-ams-65001/sync");
  // The failure lies with the missing edge, not with the request, so the answer is 502. Syncing
  // itself is allowed, as it doesn't change the record.
  EXPECT_EQ(sync_cp.status, 502);
  EXPECT_EQ(sync_cp.body.value("error", ""), "no edge RR registered for pop ams");
  // The second edge works again, so that the one failure counted below can come only from the
  // customer without an edge.
  edge_b_.on("POST", "/api/peers", {.status = 201, .body = "{}"});
  EXPECT_EQ(call("POST", "/api/customers/cust-api/sync").status, 200) << "cust-api has no address: nothing to send";
  ASSERT_EQ(call("POST", "/api/customers", {{"id", "cust-two"}, {"name", "Two"}, {"neighbor_ips", {"192.0.2.10"}}}).status,
            201);
  auto all = call("POST", "/api/customers/sync-all");
  ASSERT_EQ(all.status, 200);
  // cp-ams-65001 fails for want of an edge. cust-two is sent, and cust-api counts as synced with
  // nothing to send, which makes 2 and 1 of 3.
  EXPECT_EQ(all.body, (base::Json{{"synced", 2}, {"failed", 1}, {"total", 3}}));
  EXPECT_EQ(edge_a_.count("POST", "/api/peers"), edge_posts + 2) << "cust-two created, then synced";

  // After a restart: the same list, nothing pushed.
  auto list_before = call("GET", "/api/customers").body;
  // The stubs keep running through the restart, so their counts would show any push made while the
  // daemon loads its state.
  const auto requests_before = edge_a_.requests().size() + edge_b_.requests().size();
  central_.stop();
  start("tavrin:\n  console_url: https://tavrin.example/\n");
  auto list_after = call("GET", "/api/customers").body;
  // Sorts by id before comparing, so the test doesn't depend on the order in which the daemon
  // lists customers.
  auto by_id = [](base::Json list) {
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a["id"] < b["id"]; });
    return list;
  };
  EXPECT_EQ(by_id(list_after), by_id(list_before));
  EXPECT_EQ(list_after.size(), 3u);
  EXPECT_EQ(edge_a_.requests().size() + edge_b_.requests().size(), requests_before);
}

TEST_F(CustomersDaemon, PrefixesAreAddedOnceRemovedWithEveryDuplicateAndParallelAddsAllLand) {
  start();
  add_edges();
  // Creation keeps a prefix that is given twice, which is how the list gets the duplicate that the
  // removal has to deal with.
  auto created = call("POST", "/api/customers",
                      {{"id", "cust-p"}, {"name", "P"}, {"neighbor_ips", {"192.0.2.20"}},
                       {"prefixes", {{{"prefix", "198.51.100.0/24"}}, {{"prefix", "198.51.100.0/24"}},
                                     {{"prefix", "203.0.113.0/24"}}}}});
  ASSERT_EQ(created.status, 201) << created.text;

  // Raw, and with the slash encoded: every duplicate goes.
  auto removed = call("DELETE", "/api/customers/cust-p/prefixes/198.51.100.0/24");
  ASSERT_EQ(removed.status, 200) << removed.text;
  // On success these answers have an empty edge_sync, where creating a customer says "ok".
  EXPECT_EQ(removed.body, (base::Json{{"status", "removed"},
                                      {"prefixes", base::Json::parse(R"([{"prefix":"203.0.113.0/24"}])")},
                                      {"edge_sync", ""}}));
  // A second removal finds nothing and answers 404, which also proves that no duplicate was left.
  EXPECT_EQ(call("DELETE", "/api/customers/cust-p/prefixes/198.51.100.0/24").status, 404);
  auto encoded = call("DELETE", "/api/customers/cust-p/prefixes/203.0.113.0%2F24");
  ASSERT_EQ(encoded.status, 200) << encoded.text;
  // Removing the last prefix leaves null, not an empty array, so a reader of the answer has to
  // expect both null and a list.
  EXPECT_EQ(encoded.body["prefixes"], nullptr);
  EXPECT_EQ(call("DELETE", "/api/customers/nope/prefixes/203.0.113.0/24").body.value("error", ""), "customer not found");

  auto empty = call("POST", "/api/customers/cust-p/prefixes", {{"prefix", ""}});
  EXPECT_EQ(empty.status, 400);
  EXPECT_EQ(empty.body.value("error", ""), "prefix required");
  auto first = call("POST", "/api/customers/cust-p/prefixes", {{"prefix", "192.0.2.0/24"}, {"max_length", 25}});
  ASSERT_EQ(first.status, 201) << first.text;
  EXPECT_EQ(first.body, (base::Json{{"status", "added"},
                                    {"prefixes", base::Json::parse(R"([{"prefix":"192.0.2.0/24","max_length":25}])")},
                                    {"edge_sync", ""}}));
  // Sent without the max_length of the stored one and still refused: the prefix alone decides what
  // is a duplicate.
  auto again = call("POST", "/api/customers/cust-p/prefixes", {{"prefix", "192.0.2.0/24"}});
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.body.value("error", ""), "prefix already authorized");

  // Twenty at once: every one lands, and the edges end with the store's list.
  std::vector<std::thread> adds;
  // Sized beforehand, so each thread writes to an element of its own and the vector needs no lock.
  std::vector<int> statuses(20);
  for (int i = 0; i < 20; ++i) {
    adds.emplace_back([&, i] {
      // Goes to central_ directly, not through call(), so these answers are not searched for the
      // password.
      statuses[i] = central_.call("POST", "/api/customers/cust-p/prefixes", {{"prefix", fmt::format("10.{}.0.0/16", i)}}).status;
    });
  }
  // The results may be read only after the joins, which also make the writes of the threads
  // visible here.
  for (auto& t : adds) t.join();
  EXPECT_EQ(statuses, std::vector<int>(20, 201));
  auto stored = call("GET", "/api/customers/cust-p").body["prefixes"];
  EXPECT_EQ(stored.size(), 21u);
  for (auto* stub : {&edge_a_, &edge_b_}) {
    // A push carries the whole list, so the last one counts. If an older list were sent after a
    // newer one, an edge would end with fewer than 21.
    auto last = base::Json::parse(stub->requests().back().body)["auth_prefixes"];
    EXPECT_EQ(last.size(), 21u);
  }
}

}  // namespace
}  // namespace cvbgp::test
