// The edge API on loopback over an edge server on the in-memory speaker:
// the guard, the route table, and what each change does to the saved lists
// and the state file.
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>

#include "edge/api/edge_api.hpp"
#include "edge_server_fixture.hpp"
#include "support/eventually.hpp"
#include "support/http_test_client.hpp"

namespace cvbgp::edge {
namespace {

constexpr const char* kEdgeApiHost = "127.0.0.1";
constexpr const char* kEdgeApiSecret = "edge-secret-7f3a";

// Status 0 stands for a request that got no answer. The raw text is kept beside the parsed body
// for checks on key order and for searching the whole answer.
struct ApiAnswer {
  int status = 0;
  base::Json body;
  std::string text;
};

class EdgeApiTest : public EdgeServerTest {
 protected:
  // The secret goes into the configuration before the server is built from it. Tests that need
  // another guard pass their own secret to start_api.
  EdgeApiTest() {
    cfg.edge.central_secret = kEdgeApiSecret;
    edge = &make_edge();
  }

  // An API over `edge` guarded by `secret`, listening on a port of its own.
  std::uint16_t start_api(const std::string& secret = kEdgeApiSecret,
                          const std::function<void(http::Router&)>& extra = {}) {
    // Routes go in before listen, so the first connection already meets the full table. The routes
    // of `extra` are added after the API's own.
    auto api = std::make_unique<api::EdgeApi>(
        api::EdgeApi::Deps{.edge = *edge, .pool = workers(), .executor = executor(), .version = "1.2.3-test"});
    api->add_routes(secret);
    if (extra) extra(api->router());
    api->listen(fmt::format("{}:0", kEdgeApiHost));
    const auto bound = api->listening_on();
    // A failed bind shows only in an empty listening_on. It is thrown because the ASSERT macros
    // cannot be used in a function that returns a value.
    if (!bound) throw std::runtime_error("the edge API did not bind");
    // Keeps the API serving after the return. As a member of the derived class the list is
    // destroyed before the members of the base fixture.
    apis.push_back(std::move(api));
    return bound->port();
  }

  // Sends one request on a fresh connection to the given port. Passing nullopt as the secret
  // leaves the header out; the default is the right secret, so most tests get past the guard
  // without naming it.
  ApiAnswer call(std::uint16_t port, std::string_view method, std::string_view target, std::string body = {},
                 std::optional<std::string> secret = kEdgeApiSecret) {
    test::HttpConnection c(port, std::chrono::seconds(5), {}, kEdgeApiHost);
    std::vector<std::pair<std::string, std::string>> headers{{"Content-Type", "application/json"}};
    if (secret) headers.emplace_back("X-Edge-Secret", *secret);
    auto r = c.request(method, target, headers, std::move(body));
    if (!r) return {};
    return {r->status, base::Json::parse(r->body, nullptr, false), r->body};
  }
  // Starts an API on first use and keeps its port for later calls. A null body is sent as empty
  // text, so this overload cannot post a JSON null.
  ApiAnswer call(std::string_view method, std::string_view target, const base::Json& body = nullptr) {
    if (!port_) port_ = start_api();
    return call(port_, method, target, body.is_null() ? std::string() : body.dump());
  }

  // Reads the file anew on each call, so it shows what was saved and not what the server holds in
  // memory.
  base::Json state() const { return base::Json::parse(read_state(), nullptr, false); }
  // Gives "id@address" in list order, so one comparison covers the ids, the addresses and the
  // positions.
  std::vector<std::string> saved_ids() const {
    std::vector<std::string> out;
    for (const auto& c : edge->customers()) out.push_back(c->id + "@" + c->neighbor_ip);
    return out;
  }

  Server* edge = nullptr;
  std::vector<std::unique_ptr<api::EdgeApi>> apis;

 private:
  std::uint16_t port_ = 0;
};

base::Json edge_api_peer_body(const std::string& ip, const std::string& id = {}) {
  base::Json j{{"name", "customer " + ip}, {"peer_asn", 64512}, {"peer_type", "customer"},
               {"neighbor_ip", ip},        {"is_enabled", true}};
  // Without an id the key is left out, not sent empty; this is how a test asks the server to mint
  // one.
  if (!id.empty()) j["id"] = id;
  return j;
}

// ---- guard and table ----

TEST_F(EdgeApiTest, SecretGuardAdmitsOnlyTheExactSecret) {
  auto port = start_api();
  // The near misses each catch a different loose comparison: "edge-secret-7f3b" has the right
  // length, "edge-s" is a true prefix, and the longer one begins with the whole secret.
  struct Case {
    const char* name;
    std::optional<std::string> header;
    int want;
  } cases[] = {
      {"no header", std::nullopt, 401},
      {"empty header", "", 401},
      {"last character changed", std::string(kEdgeApiSecret).substr(0, std::strlen(kEdgeApiSecret) - 1) + "b", 401},
      {"prefix", std::string(kEdgeApiSecret).substr(0, 6), 401},
      {"longer", std::string(kEdgeApiSecret) + "x", 401},
      {"exact", kEdgeApiSecret, 200},
  };
  for (const auto& c : cases) {
    auto r = call(port, "GET", "/api/status", {}, c.header);
    EXPECT_EQ(r.status, c.want) << c.name;
    if (c.want == 401) {
      EXPECT_EQ(r.body, (base::Json{{"error", "invalid secret"}})) << c.name;
    }
  }
}

TEST_F(EdgeApiTest, WithoutASecretEveryApiRouteIsRefusedAndHealthStaysOpen) {
  auto port = start_api("");
  const char* routes[][2] = {
      {"GET", "/api/peers"},           {"POST", "/api/peers"},          {"DELETE", "/api/peers/192.0.2.1"},
      {"POST", "/api/peers/192.0.2.1/enable"}, {"POST", "/api/peers/192.0.2.1/disable"},
      {"GET", "/api/peers/192.0.2.1/received"}, {"GET", "/api/status"},  {"GET", "/api/prefixes"},
      {"POST", "/api/prefixes"},       {"DELETE", "/api/prefixes/p1"},
  };
  for (const auto& [method, path] : routes) {
    // Each of the ten routes is tried without a header, with an empty one and with the usual
    // secret, thirty requests in all. The usual secret is refused too, since this API was given
    // none.
    for (std::optional<std::string> header : {std::optional<std::string>(), std::optional<std::string>(""),
                                              std::optional<std::string>(kEdgeApiSecret)}) {
      auto r = call(port, method, path, "{}", header);
      EXPECT_EQ(r.status, 401) << method << " " << path;
      EXPECT_EQ(r.body, (base::Json{{"error", "invalid secret"}})) << method << " " << path;
    }
  }
  EXPECT_EQ(call(port, "GET", "/health", {}, std::nullopt).status, 200);
  // The list is read from the server itself, to show that the refused POST requests changed
  // nothing.
  EXPECT_TRUE(edge->customers().empty());
}

TEST_F(EdgeApiTest, HealthIsOpenAndNamesTheEdgeByItsShortName) {
  auto port = start_api();
  auto r = call(port, "GET", "/health", {}, std::nullopt);
  ASSERT_EQ(r.status, 200) << r.text;
  // The whole object is compared, so an added field fails the test as much as a missing one does.
  EXPECT_EQ(r.body, (base::Json{{"status", "ok"},
                                {"mode", "edge"},
                                {"name", "ams1"},
                                {"location", "Amsterdam"},
                                {"version", "1.2.3-test"},
                                {"asn", 65550}}));
}

TEST_F(EdgeApiTest, PathsOutsideTheTableAnswer404) {
  auto port = start_api();
  // A known path with a wrong method, such as PUT on /api/peers, also gives 404 and not 405. The
  // calls carry the right secret, so the guard is not what answers.
  for (auto [method, path] : {std::pair{"GET", "/api/nothing"}, std::pair{"PUT", "/api/peers"},
                              std::pair{"GET", "/metrics"}, std::pair{"POST", "/health"}})
    EXPECT_EQ(call(port, method, path).status, 404) << method << " " << path;
}

TEST_F(EdgeApiTest, AThrowingHandlerAnswers500AndTheNextRequestIsServed) {
  // The extra route lies outside /api, and the request below reaches it without a secret header.
  auto port = start_api(kEdgeApiSecret, [](http::Router& r) {
    r.get("/boom", [](http::Request&) -> http::Response { throw std::runtime_error("handler bug"); });
  });
  test::HttpConnection c(port, std::chrono::seconds(5), {}, kEdgeApiHost);
  auto boom = c.request("GET", "/boom");
  ASSERT_TRUE(boom);
  EXPECT_EQ(boom->status, 500);
  EXPECT_EQ(call(port, "GET", "/health").status, 200);
}

TEST_F(EdgeApiTest, ASecondListenerOnATakenPortFailsAndTheFirstGoesOn) {
  auto port = start_api();
  api::EdgeApi second({.edge = *edge, .pool = workers(), .executor = executor(), .version = "x"});
  second.add_routes(kEdgeApiSecret);
  // Does not throw on a taken port: the failure shows in the log and in the empty listening_on
  // below.
  second.listen(fmt::format("{}:{}", kEdgeApiHost, port));
  EXPECT_TRUE(logs.contains("Edge API failed"));
  EXPECT_FALSE(second.listening_on());
  EXPECT_EQ(call(port, "GET", "/api/status").status, 200);
}

TEST_F(EdgeApiTest, BodiesAboveOneMebibyteAre413) {
  auto big = edge_api_peer_body("192.0.2.10");
  // The description alone has 1048577 characters, one more than 1 << 20, so the body is over the
  // limit whatever the other fields add.
  big["description"] = std::string((1 << 20) + 1, 'x');
  EXPECT_EQ(call("POST", "/api/peers", big).status, 413);
  EXPECT_TRUE(edge->customers().empty());
}

// ---- customer peers ----

TEST_F(EdgeApiTest, AddPeerMintsAnIdAndReplacesInListPosition) {
  auto first = call("POST", "/api/peers", edge_api_peer_body("192.0.2.10"));
  ASSERT_EQ(first.status, 201) << first.text;
  EXPECT_EQ(first.body, (base::Json{{"status", "created"}}));
  ASSERT_EQ(edge->customers().size(), 1u);
  // The body had no id, so the server made one from "peer-", the neighbour's address and at least
  // 18 digits.
  EXPECT_TRUE(std::regex_match(edge->customers()[0]->id, std::regex(R"(peer-192\.0\.2\.10-\d{18,})")))
      << edge->customers()[0]->id;

  ASSERT_EQ(call("POST", "/api/peers", edge_api_peer_body("192.0.2.20", "second")).status, 201);
  // A customer is matched by address and not by id. This post has a new id but the address of the
  // first, so it takes over position 0 and "second" stays behind it.
  auto again = call("POST", "/api/peers", edge_api_peer_body("192.0.2.10", "replaced"));
  EXPECT_EQ(again.status, 201);
  EXPECT_EQ(again.body, (base::Json{{"status", "created"}}));
  EXPECT_EQ(saved_ids(), (std::vector<std::string>{"replaced@192.0.2.10", "second@192.0.2.20"}));

  auto file = state();
  ASSERT_EQ(file["customers"].size(), 2u) << read_state();
  EXPECT_EQ(file["customers"][0]["id"], "replaced");
  EXPECT_EQ(file["customers"][1]["id"], "second");
  // Read and write for the owner and nothing else, because the file holds the BGP passwords of the
  // customers.
  EXPECT_EQ(std::filesystem::status(cfg.edge.state_path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(EdgeApiTest, FailedProvisioningLeavesListAndFileAsTheyWere) {
  ASSERT_EQ(call("POST", "/api/peers", edge_api_peer_body("192.0.2.10", "kept")).status, 201);
  // Kept as text, so that the comparison at the end also catches a rewrite with different content.
  auto before = read_state();
  // The body that follows is valid and fails only at the speaker. A customer the speaker refused
  // must be neither in the list nor in the file, or a restart would try it again.
  fake->fail("add_peer", "speaker refused the peer", -1);
  auto r = call("POST", "/api/peers", edge_api_peer_body("192.0.2.30", "refused"));
  EXPECT_EQ(r.status, 500);
  EXPECT_NE(r.body.value("error", "").find("speaker refused the peer"), std::string::npos) << r.text;
  EXPECT_EQ(saved_ids(), (std::vector<std::string>{"kept@192.0.2.10"}));
  EXPECT_EQ(read_state(), before);
}

TEST_F(EdgeApiTest, BadPeerBodiesAre400AndNothingReachesTheSpeaker) {
  // The first three cases fail as JSON or as a record; the other four decode as JSON but have no
  // plain address. A prefix and an address with a zone count as bad, although each contains an
  // address.
  struct Case {
    const char* name;
    std::string body;
  } cases[] = {
      {"not JSON", "{not json"},
      {"not an object", "[1,2]"},
      {"wrong type", R"({"neighbor_ip": "192.0.2.1", "peer_asn": "many"})"},
      {"no address", R"({"name": "x"})"},
      {"host name", R"({"neighbor_ip": "peer.example.net"})"},
      {"prefix", R"({"neighbor_ip": "192.0.2.0/24"})"},
      {"zone", R"({"neighbor_ip": "fe80::1%eth0"})"},
  };
  auto port = start_api();
  for (const auto& c : cases) {
    auto r = call(port, "POST", "/api/peers", c.body);
    EXPECT_EQ(r.status, 400) << c.name << ": " << r.text;
    EXPECT_FALSE(r.body.value("error", "").empty()) << c.name;
  }
  EXPECT_TRUE(fake->peer_addresses().empty());
  // No earlier request succeeded in this test, so even the existence of the file would mean that a
  // bad body was saved.
  EXPECT_FALSE(std::filesystem::exists(cfg.edge.state_path));
}

TEST_F(EdgeApiTest, NonAddressPathParametersAre400) {
  ASSERT_TRUE(bgp->add_ibgp_neighbor(root, "10.0.0.1", "Central RR", "Central Route Reflector"));
  auto port = start_api();
  struct Case {
    const char* method;
    const char* path;
    const char* address;
  } cases[] = {
      {"DELETE", "/api/peers/not-an-ip", "not-an-ip"},
      {"POST", "/api/peers/10.0.0.1x/enable", "10.0.0.1x"},
      {"POST", "/api/peers/256.0.0.1/disable", "256.0.0.1"},
      {"GET", "/api/peers/peer.example.net/received", "peer.example.net"},
  };
  for (const auto& c : cases) {
    auto r = call(port, c.method, c.path);
    EXPECT_EQ(r.status, 400) << c.method << " " << c.path;
    EXPECT_EQ(r.body, (base::Json{{"error", fmt::format("invalid neighbor address: {}", c.address)}})) << r.text;
  }
  EXPECT_FALSE(fake->peer("10.0.0.1")->shutdown);
}

TEST_F(EdgeApiTest, ListingsNeverCarryABgpPassword) {
  auto body = edge_api_peer_body("192.0.2.10", "with-password");
  body["password"] = "md5-very-secret";
  ASSERT_EQ(call("POST", "/api/peers", body).status, 201);
  auto r = call("GET", "/api/peers");
  ASSERT_EQ(r.status, 200);
  ASSERT_TRUE(r.body.is_array());
  ASSERT_EQ(r.body.size(), 1u);
  EXPECT_EQ(r.body[0]["neighbor_ip"], "192.0.2.10");
  // Searches the raw answer, so the password is found under whatever key it might appear.
  EXPECT_EQ(r.text.find("md5-very-secret"), std::string::npos) << r.text;
  // The state file keeps it: the session needs it after a restart.
  EXPECT_NE(read_state().find("md5-very-secret"), std::string::npos);
}

TEST_F(EdgeApiTest, ListingFailureIs500) {
  fake->fail("list_peers", "speaker gone", -1);
  auto r = call("GET", "/api/peers");
  EXPECT_EQ(r.status, 500);
  EXPECT_NE(r.body.value("error", "").find("speaker gone"), std::string::npos) << r.text;
}

TEST_F(EdgeApiTest, EnableAndDisableSwitchTheSessionAndSaveNothing) {
  ASSERT_EQ(call("POST", "/api/peers", edge_api_peer_body("192.0.2.10", "c1")).status, 201);
  // Taken after the peer was added. Neither switch may change it, because the shutdown state
  // belongs to the running session and not to the saved record.
  auto saved = read_state();

  auto off = call("POST", "/api/peers/192.0.2.10/disable");
  EXPECT_EQ(off.status, 200) << off.text;
  EXPECT_EQ(off.body, (base::Json{{"status", "disabled"}}));
  EXPECT_TRUE(fake->peer("192.0.2.10")->shutdown);
  auto on = call("POST", "/api/peers/192.0.2.10/enable");
  EXPECT_EQ(on.body, (base::Json{{"status", "enabled"}}));
  EXPECT_FALSE(fake->peer("192.0.2.10")->shutdown);

  ASSERT_EQ(call("POST", "/api/peers/192.0.2.10/disable").status, 200);
  EXPECT_EQ(read_state(), saved);
  // The session is down at this point, yet the saved record still says enabled. That flag decides
  // the state after the restart below.
  EXPECT_TRUE(edge->customers()[0]->is_enabled);

  // A restart provisions the saved peer with its own flag again.
  apis.clear();
  // The API over the old edge is gone by now, but port_ still holds its port. No call without an
  // explicit port may follow in this test.
  edge = &make_edge();
  restore(*edge);
  EXPECT_FALSE(fake->peer("192.0.2.10")->shutdown);
}

TEST_F(EdgeApiTest, EnableAndDisableFailures) {
  ASSERT_EQ(call("POST", "/api/peers", edge_api_peer_body("192.0.2.10", "c1")).status, 201);
  for (const char* verb : {"enable", "disable"}) {
    auto unknown = call("POST", fmt::format("/api/peers/192.0.2.99/{}", verb));
    EXPECT_EQ(unknown.status, 404) << verb;
    EXPECT_EQ(unknown.body, (base::Json{{"error", "neighbor 192.0.2.99 not found"}})) << verb;
  }
  // Armed only after the unknown neighbours were tried. The peer used next exists, so the 500
  // comes from the speaker and not from the lookup.
  fake->fail("update_peer", "speaker busy", -1);
  auto r = call("POST", "/api/peers/192.0.2.10/disable");
  EXPECT_EQ(r.status, 500) << r.text;
  EXPECT_NE(r.body.value("error", "").find("speaker busy"), std::string::npos) << r.text;
}

TEST_F(EdgeApiTest, RemovePeer) {
  ASSERT_EQ(call("POST", "/api/peers", edge_api_peer_body("192.0.2.10", "c1")).status, 201);
  ASSERT_EQ(call("POST", "/api/peers", edge_api_peer_body("192.0.2.20", "c2")).status, 201);

  auto r = call("DELETE", "/api/peers/192.0.2.10");
  EXPECT_EQ(r.status, 200) << r.text;
  EXPECT_EQ(r.body, (base::Json{{"status", "deleted"}}));
  EXPECT_FALSE(bgp->get_neighbor(root, "192.0.2.10"));
  EXPECT_EQ(saved_ids(), (std::vector<std::string>{"c2@192.0.2.20"}));
  // The file must follow the removal too, or the next start would bring the customer back.
  ASSERT_EQ(state()["customers"].size(), 1u);
  // The customer's filter goes with it; the other customer's stays.
  EXPECT_FALSE(fake->defined_set(speaker::DefinedSetType::prefix, "customer-c1-prefixes"));
  EXPECT_FALSE(fake->policy("customer-c1-import"));
  EXPECT_TRUE(fake->assignment({.neighbor = "192.0.2.10"}, speaker::PolicyDirection::import_).policies.empty());
  EXPECT_TRUE(fake->policy("customer-c2-import"));

  // This address is neither a BGP neighbour nor a saved customer, so there is nothing to remove
  // and the request fails. An address that is only saved can be removed, as a later test shows.
  auto unknown = call("DELETE", "/api/peers/192.0.2.99");
  EXPECT_EQ(unknown.status, 500);
  EXPECT_NE(unknown.body.value("error", "").find("192.0.2.99"), std::string::npos) << unknown.text;
  EXPECT_EQ(state()["customers"].size(), 1u);
}

// The import policies of the session at `ip`, each followed by its set's
// prefixes.
std::vector<std::string> edge_api_filter_of(const test::FakeSpeaker& fake, const std::string& ip) {
  // Starts from what is assigned to the session and not from the policies that exist, so a policy
  // left over but not assigned does not show up here.
  auto assigned = fake.assignment({.neighbor = ip}, speaker::PolicyDirection::import_);
  std::vector<std::string> out;
  for (const auto& name : assigned.policies) {
    out.push_back(name);
    // Relies on policy names ending in "-import": "customer-b-import" is cut to "customer-b",
    // whose set is "customer-b-prefixes". A policy without such a set adds just its name.
    auto key = name.substr(0, name.size() - std::strlen("-import"));
    if (auto set = fake.defined_set(speaker::DefinedSetType::prefix, key + "-prefixes"))
      for (const auto& e : set->prefixes) out.push_back(e.prefix);
  }
  return out;
}

// Posted under one id, removed, posted under others: the session has the
// filter of the last post only, and an edge started from the state file
// ends with the same one.
TEST_F(EdgeApiTest, ACustomerHasTheFilterOfItsLastPostAndARestartTheSame) {
  const std::string ip = "192.0.2.10";
  auto post = [&](const std::string& id, std::vector<std::string> prefixes) {
    auto j = edge_api_peer_body(ip, id);
    // The key comes into being with the first prefix. An empty list therefore posts a body with no
    // auth_prefixes key at all, which is the bare post used below.
    for (const auto& p : prefixes) j["auth_prefixes"].push_back({{"prefix", p}});
    auto r = call("POST", "/api/peers", j);
    EXPECT_EQ(r.status, 201) << r.text;
  };
  post("a", {"192.0.2.0/24", "198.51.100.0/24"});
  ASSERT_EQ(call("DELETE", "/api/peers/" + ip).status, 200);
  post("b", {"192.0.2.0/24"});
  EXPECT_EQ(edge_api_filter_of(*fake, ip), (std::vector<std::string>{"customer-b-import", "192.0.2.0/24"}));
  EXPECT_FALSE(fake->policy("customer-a-import"));

  // Widened under another id while the session runs, then posted bare.
  fake->clear_calls();
  post("c", {"192.0.2.0/24", "198.51.100.0/24"});
  // The calls were cleared before this post, so the count covers it alone. One inbound soft reset
  // lets the new filter judge the routes that the neighbour has already sent.
  EXPECT_EQ(std::ranges::count(fake->calls(), "soft_reset " + ip + " in"), 1) << "judged again at once";
  // Leaving the prefixes out means "keep the ones in force" and not "allow none", so the two from
  // the post before must remain.
  post("c", {});
  const std::vector<std::string> want{"customer-c-import", "192.0.2.0/24", "198.51.100.0/24"};
  EXPECT_EQ(edge_api_filter_of(*fake, ip), want);
  EXPECT_FALSE(fake->policy("customer-b-import"));
  // Routes that no policy decides on are refused, so the prefixes in the set are a list of what
  // may come in.
  EXPECT_EQ(fake->assignment({.neighbor = ip}, speaker::PolicyDirection::import_).default_action,
            speaker::DefaultAction::reject);
  ASSERT_EQ(state()["customers"].size(), 1u);
  EXPECT_EQ(state()["customers"][0]["auth_prefixes"].size(), 2u) << "saved with the prefixes in force";

  // A new speaker and a new BGP server hold nothing of the earlier posts. The filter found there
  // at the end can come only from the state file.
  auto fresh_fake = std::make_shared<test::FakeSpeaker>();
  auto fresh_bgp = std::make_shared<bgp::Server>(bgp::ServerConfig{.asn = 65550, .router_id = "10.0.0.2"}, fresh_fake);
  Server restarted(cfg, fresh_bgp, executor(), workers());
  restarted.load_state(root);
  // Loading gives the list of customers; each is then provisioned, which puts its filter on the
  // new speaker.
  for (const auto& peer : restarted.customers()) ASSERT_TRUE(restarted.provision_customer(root, *peer));
  EXPECT_EQ(edge_api_filter_of(*fresh_fake, ip), want);
}

TEST_F(EdgeApiTest, RemoveDropsASavedPeerTheBgpServerDoesNotHold) {
  // As after a start whose re-provisioning of the peer failed.
  edge->store_customer(customer("192.0.2.40"));
  // Both customers are stored in the edge directly, past the BGP server. The second shows that
  // removing one leaves the other in the list and in the file.
  edge->store_customer(customer("192.0.2.50"));
  edge->save_state();
  auto r = call("DELETE", "/api/peers/192.0.2.40");
  EXPECT_EQ(r.status, 200) << r.text;
  EXPECT_EQ(saved_ids(), (std::vector<std::string>{"cust-192.0.2.50@192.0.2.50"}));
  ASSERT_EQ(state()["customers"].size(), 1u);
  EXPECT_EQ(state()["customers"][0]["neighbor_ip"], "192.0.2.50");
}

TEST_F(EdgeApiTest, ReceivedRoutesOfAPeer) {
  ASSERT_EQ(call("POST", "/api/peers", edge_api_peer_body("192.0.2.10", "c1")).status, 201);
  auto r = call("GET", "/api/peers/192.0.2.10/received");
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_EQ(r.body["peer"], "192.0.2.10");
  EXPECT_EQ(r.body["count"], 0);
  // A peer that has sent no routes may be answered with an empty array or with null; the count is
  // 0 in both cases.
  EXPECT_TRUE(r.body["routes"].is_array() || r.body["routes"].is_null()) << r.text;

  auto unknown = call("GET", "/api/peers/192.0.2.99/received");
  EXPECT_EQ(unknown.status, 500) << unknown.text;
}

// ---- status ----

TEST_F(EdgeApiTest, StatusCountsOnlyEstablishedSessions) {
  ASSERT_TRUE(bgp->add_ibgp_neighbor(root, "10.0.0.1", "Central RR", "Central Route Reflector"));
  ASSERT_TRUE(bgp->add_ibgp_neighbor(root, "10.0.0.3", "mx1", "local MX one"));
  ASSERT_EQ(call("POST", "/api/peers", edge_api_peer_body("192.0.2.10", "c1")).status, 201);
  ASSERT_EQ(call("POST", "/api/prefixes", base::Json{{"id", "r1"}, {"prefix", "198.51.100.0/24"}}).status, 201);
  fake->set_state("10.0.0.1", speaker::PeerState::established);
  fake->set_state("10.0.0.3", speaker::PeerState::active);

  auto r = call("GET", "/api/status");
  ASSERT_EQ(r.status, 200) << r.text;
  // Compared as text, so the order of the keys counts as well as the values. The list of keys
  // below spells that order out.
  EXPECT_EQ(r.text, base::Json(EdgeStatus{.name = "ams1",
                                          .location = "Amsterdam",
                                          .asn = 65550,
                                          .peers_total = 3,
                                          .peers_established = 1,
                                          .customers = 1,
                                          .static_routes = 1,
                                          .version = "1.2.3-test"})
                        .dump());
  std::vector<std::string> keys;
  for (const auto& [k, v] : r.body.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"mode", "name", "location", "asn", "peers_total", "peers_established",
                                            "customers", "static_routes", "version"}));

  // The status still answers 200 when the speaker cannot list its peers: the peer total falls to
  // 0, while the customer count stays 1 because the edge keeps that list itself.
  fake->fail("list_peers", "speaker gone", -1);
  auto failed = call("GET", "/api/status");
  EXPECT_EQ(failed.status, 200);
  EXPECT_EQ(failed.body["peers_total"], 0);
  EXPECT_EQ(failed.body["customers"], 1);
}

// ---- static routes ----

TEST_F(EdgeApiTest, PrefixesAreStoredInOrderAndReplacedById) {
  for (auto [id, prefix] : {std::pair{"r1", "198.51.100.0/24"}, std::pair{"r2", "203.0.113.0/24"},
                            std::pair{"r1", "192.0.2.0/24"}}) {
    auto r = call("POST", "/api/prefixes", base::Json{{"id", id}, {"prefix", prefix}});
    EXPECT_EQ(r.status, 201);
    EXPECT_EQ(r.body, (base::Json{{"status", "created"}}));
  }
  auto list = call("GET", "/api/prefixes");
  ASSERT_EQ(list.status, 200);
  ASSERT_EQ(list.body.size(), 2u) << list.text;
  EXPECT_EQ(list.body[0]["id"], "r1");
  EXPECT_EQ(list.body[0]["prefix"], "192.0.2.0/24");
  EXPECT_EQ(list.body[1]["id"], "r2");
  EXPECT_EQ(state()["prefixes"].size(), 2u);
  // Stored, never announced.
  EXPECT_TRUE(fake->paths().empty());

  // A JSON string parses without error but is no record, so it is refused and the list keeps its
  // two entries.
  EXPECT_EQ(call("POST", "/api/prefixes", base::Json("not an object")).status, 400);
  EXPECT_EQ(call("GET", "/api/prefixes").body.size(), 2u);
}

// A missing id is stored as the empty string, which matches like any other id. The second post
// therefore replaces the first instead of adding to it.
TEST_F(EdgeApiTest, TwoIdlessPrefixPostsLeaveTheSecond) {
  ASSERT_EQ(call("POST", "/api/prefixes", base::Json{{"prefix", "198.51.100.0/24"}}).status, 201);
  ASSERT_EQ(call("POST", "/api/prefixes", base::Json{{"prefix", "203.0.113.0/24"}}).status, 201);
  auto list = call("GET", "/api/prefixes").body;
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["id"], "");
  EXPECT_EQ(list[0]["prefix"], "203.0.113.0/24");
}

TEST_F(EdgeApiTest, RemovePrefixAlwaysAnswersDeletedAndRewritesTheFile) {
  ASSERT_EQ(call("POST", "/api/prefixes", base::Json{{"id", "r1"}, {"prefix", "198.51.100.0/24"}}).status, 201);
  ASSERT_EQ(call("POST", "/api/prefixes", base::Json{{"id", "r2"}, {"prefix", "203.0.113.0/24"}}).status, 201);
  // The marker is not JSON. Two prefixes can be read back below only if the request wrote the file
  // again from memory, even though it found nothing to remove.
  write_state("marker: the file as it was before the request\n");
  auto unknown = call("DELETE", "/api/prefixes/nope");
  EXPECT_EQ(unknown.status, 200);
  EXPECT_EQ(unknown.body, (base::Json{{"status", "deleted"}}));
  ASSERT_EQ(state()["prefixes"].size(), 2u) << read_state();

  ASSERT_EQ(call("DELETE", "/api/prefixes/r1").status, 200);
  auto list = call("GET", "/api/prefixes").body;
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["id"], "r2");
  EXPECT_EQ(state()["prefixes"].size(), 1u);
}

}  // namespace
}  // namespace cvbgp::edge
