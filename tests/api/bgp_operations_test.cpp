// Status, peers, prefixes, edges and fabrics through the running admin API.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "api/server.hpp"
#include "base/json.hpp"
#include "bgp/server.hpp"
#include "http/url.hpp"
#include "support/http_stub.hpp"
#include "support/http_test_client.hpp"
#include "support/log_capture.hpp"
#include "support/running_admin_server.hpp"
#include "support/scratch_dir.hpp"

namespace cvbgp::api {
namespace {

// Drives the admin API over HTTP and checks the effects in the JSON answers, at the fake speaker
// and in the state.json of a scratch directory. The fixture starts a server and installs an API
// guard that admits requests carrying a test header; call() adds that header and parses the
// answer. The tests create peers and edges through the API, change them, and then read the
// speaker's sessions, policies and prefix sets directly. Failures are set up ahead of the call
// that should meet them, either with fail() on the speaker or with a canned answer from an HTTP
// stub that plays the edge.
class BgpOperations : public ::testing::Test {
 protected:
  BgpOperations() : admin(dir.path()) {
    // Only the API guard is replaced below; the other guards keep what refuse_all() gave them.
    Guards g = Guards::refuse_all();
    g.api = [](http::Request& req, const http::Next& next) -> boost::asio::awaitable<http::Response> {
      // Without the header the request ends here: next() is not awaited, so no handler runs.
      if (req.header("X-Test-Admin") != "yes") co_return http::error(http::Status::unauthorized, "authorization required");
      req.set_value("user", std::string("tester"));
      co_return co_await next();
    };
    admin.server().set_guards(std::move(g));
  }

  // The raw text is kept beside the parsed body so that a test can search the whole answer for a
  // secret and print it when a check fails.
  struct Answer {
    int status = 0;
    base::Json body;
    std::string text;
  };

  // A null body is sent as an empty one. When the request itself fails, the failure is recorded
  // and the answer has status 0, so the caller's status check fails too instead of reading a
  // missing response. One test calls this from several threads at once.
  Answer call(std::string_view method, std::string_view target, const base::Json& body = nullptr) {
    auto r = test::http_request(admin.port(), method, target, {{"X-Test-Admin", "yes"}, {"Content-Type", "application/json"}},
                                body.is_null() ? std::string() : body.dump());
    EXPECT_TRUE(r) << method << " " << target;
    if (!r) return {};
    Answer a{r->status, base::Json(), r->body};
    // Exceptions are switched off for this parse: an answer that is not JSON gives a discarded
    // value, and its text remains for the failure message.
    if (!r->body.empty()) a.body = base::Json::parse(r->body, nullptr, false);
    return a;
  }

  // A complete, valid create request. Tests alter single fields of it, and the password is a fixed
  // text that can be searched for in answers.
  static base::Json peer_body(std::string ip) {
    return base::Json{{"name", "Acme"},
                      {"peer_asn", 64500},
                      {"peer_type", "customer"},
                      {"neighbor_ip", std::move(ip)},
                      {"password", "s3cret-pw"}};
  }

  std::string state_text() const {
    std::ifstream in(dir.path() / "state.json", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // A save that renames a new file over state.json changes the inode, so an unchanged number shows
  // that no such save took place. 0 means that the file could not be examined.
  ino_t state_inode() const {
    struct stat st{};
    return ::stat((dir.path() / "state.json").c_str(), &st) == 0 ? st.st_ino : 0;
  }

  // Declared before the server, so the directory exists when the server starts in it and is
  // removed only after the server has gone.
  test::ScratchDir dir;
  test::RunningAdminServer admin;
};

TEST_F(BgpOperations, EveryRouteNeedsTheApiGuard) {
  // Goes past call(), which would add the header the guard asks for.
  auto r = test::http_request(admin.port(), "GET", "/api/peers");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 401);
}

// One session goes through create, update, disable, enable and delete. After most steps the
// speaker is asked as well, because an answer alone would not show that the change reached it.
TEST_F(BgpOperations, PeerLifecycle) {
  auto created = call("POST", "/api/peers", peer_body("192.0.2.1"));
  ASSERT_EQ(created.status, 201) << created.text;
  EXPECT_EQ(created.body["status"], "created");
  EXPECT_FALSE(created.body.contains("edge_push")) << "no edge named, nothing pushed";
  EXPECT_EQ(created.body["peer"]["capabilities"], base::Json::array({"unicast"}));
  EXPECT_TRUE(created.body["peer"]["id"].get<std::string>().starts_with("ui-192.0.2.1-"));
  EXPECT_EQ(admin.speaker().peer("192.0.2.1")->password, "s3cret-pw");

  auto update = peer_body("198.51.100.9");  // the address in the body is ignored
  update["name"] = "Acme Corp";
  update.erase("password");  // kept as stored
  auto updated = call("PUT", "/api/peers/192.0.2.1", update);
  ASSERT_EQ(updated.status, 200) << updated.text;
  EXPECT_EQ(updated.body["peer"]["neighbor_ip"], "192.0.2.1");
  EXPECT_EQ(updated.body["peer"]["name"], "Acme Corp");
  EXPECT_EQ(admin.speaker().peer("192.0.2.1")->password, "s3cret-pw");
  EXPECT_FALSE(admin.speaker().peer("198.51.100.9"));

  const auto inode = state_inode();
  // Without this check a missing file would compare 0 with 0 further down and pass.
  ASSERT_NE(inode, 0u);
  EXPECT_EQ(call("POST", "/api/peers/192.0.2.1/disable").body["status"], "disabled");
  EXPECT_TRUE(admin.speaker().peer("192.0.2.1")->shutdown);
  EXPECT_EQ(call("POST", "/api/peers/192.0.2.1/enable").body["status"], "enabled");
  EXPECT_FALSE(admin.speaker().peer("192.0.2.1")->shutdown);
  EXPECT_EQ(state_inode(), inode) << "switching a session rewrote the state file";

  auto got = call("GET", "/api/peers/192.0.2.1");
  EXPECT_EQ(got.status, 200);
  // A peer without prefixes reports null here, not an empty array.
  EXPECT_TRUE(got.body["prefixes"].is_null());
  EXPECT_EQ(call("DELETE", "/api/peers/192.0.2.1").body["status"], "deleted");
  EXPECT_EQ(call("GET", "/api/peers/192.0.2.1").status, 404);
  EXPECT_EQ(call("DELETE", "/api/peers/192.0.2.1").status, 404);
}

// Searches the raw answers rather than known keys, so a secret would be found under whatever name
// or nesting it appeared.
TEST_F(BgpOperations, AnswersNeverCarryPasswordsOrSecrets) {
  ASSERT_EQ(call("POST", "/api/peers", peer_body("192.0.2.1")).status, 201);
  auto edge = call("POST", "/api/edges",
                   base::Json{{"name", "Houston"},
                              {"short_name", "HOU"},
                              {"peer_ip", "192.0.2.10"},
                              {"api_url", "http://192.0.2.10:8081"},
                              {"api_secret", "edge-secret-value"}});
  ASSERT_EQ(edge.status, 201) << edge.text;
  const auto id = edge.body["edge"]["id"].get<std::string>();
  for (auto target : {"/api/peers", "/api/peers/192.0.2.1", "/api/edges", "/api/status"}) {
    auto a = call("GET", target);
    EXPECT_EQ(a.status, 200) << target;
    EXPECT_EQ(a.text.find("s3cret-pw"), std::string::npos) << target;
    EXPECT_EQ(a.text.find("edge-secret-value"), std::string::npos) << target;
  }
  EXPECT_EQ(edge.text.find("edge-secret-value"), std::string::npos);
  auto files = call("GET", "/api/edges/" + id + "/edge-config");
  EXPECT_EQ(files.text.find("edge-secret-value"), std::string::npos);

  // An update without the secret keeps it.
  auto updated = call("PUT", "/api/edges/" + id,
                      base::Json{{"name", "Houston 2"},
                                 {"short_name", "HOU"},
                                 {"peer_ip", "192.0.2.10"},
                                 {"api_url", "http://192.0.2.10:8081"}});
  ASSERT_EQ(updated.status, 200) << updated.text;
  // No answer shows the secret, so the stored record is read directly.
  EXPECT_EQ(admin.bgp().get_edge(base::Context::background(), id)->api_secret, "edge-secret-value");
}

TEST_F(BgpOperations, PeerListFilters) {
  ASSERT_EQ(call("POST", "/api/peers", peer_body("192.0.2.1")).status, 201);
  auto upstream = peer_body("192.0.2.2");
  upstream["peer_type"] = "upstream";
  ASSERT_EQ(call("POST", "/api/peers", upstream).status, 201);
  admin.speaker().set_state("192.0.2.2", speaker::PeerState::established);
  // Makes sure the state set at the speaker has reached the API before the filters below depend on
  // it. The other peer was given no state and has to count as down.
  ASSERT_EQ(call("GET", "/api/status").body["peers_up"], 1);

  struct Case {
    // The status is matched with regard to case, and an unknown value filters nothing, so "UP"
    // returns both peers. An unmatched type does filter: "peer" leaves no one, and the answer is
    // null.
    std::string query;
    std::vector<std::string> addresses;  // empty: the answer is null
  } cases[] = {
      {"", {"192.0.2.1", "192.0.2.2"}},
      {"?status=up", {"192.0.2.2"}},
      {"?status=down", {"192.0.2.1"}},  // an empty status is down
      {"?status=UP", {"192.0.2.1", "192.0.2.2"}},
      {"?type=upstream", {"192.0.2.2"}},
      {"?type=peer", {}},
  };
  for (const auto& c : cases) {
    auto a = call("GET", "/api/peers" + c.query);
    ASSERT_EQ(a.status, 200) << c.query;
    if (c.addresses.empty()) {
      EXPECT_TRUE(a.body.is_null()) << c.query << ": " << a.text;
      continue;
    }
    std::vector<std::string> got;
    for (const auto& n : a.body) got.push_back(n["neighbor_ip"]);
    // The order of the list is not under test, so it is sorted before the comparison.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.addresses) << c.query;
  }

  auto status = call("GET", "/api/status").body;
  EXPECT_EQ(status["peers_total"], 2);
  EXPECT_EQ(status["peers_down"], 1);
  EXPECT_EQ(status["mode"], "central");
  // Comparing the whole object shows that a disabled part reports nothing beyond "enabled".
  EXPECT_EQ(status["update"], (base::Json{{"enabled", false}}));
  EXPECT_EQ(status["control_plane"], (base::Json{{"enabled", false}}));
  EXPECT_EQ(status["irr_enabled"], false);
}

TEST_F(BgpOperations, CreateRefusesMissingRequiredFields) {
  for (auto key : {"name", "peer_asn", "peer_type", "neighbor_ip"}) {
    auto body = peer_body("192.0.2.1");
    // The key stays in the body, so this shows that zero and the empty string count as missing.
    // Each round starts from a complete body, which leaves exactly one field at fault.
    body[key] = key == std::string("peer_asn") ? base::Json(0) : base::Json("");
    auto a = call("POST", "/api/peers", body);
    EXPECT_EQ(a.status, 400) << key;
    EXPECT_TRUE(a.body.contains("error")) << key;
  }
  EXPECT_EQ(call("POST", "/api/peers", base::Json("not an object")).status, 400);
  // None of the refused requests may have left a session at the speaker.
  EXPECT_TRUE(admin.speaker().peer_addresses().empty());
}

// A customer session takes only what is authorised, from its create on: its
// import policy is its filter with reject as the default, put on and taken
// off with its type and gone with the session.
TEST_F(BgpOperations, ACustomerPeerTakesOnlyWhatIsAuthorised) {
  auto& fake = admin.speaker();
  auto import_of = [&](const std::string& ip) {
    return fake.assignment({.neighbor = ip}, speaker::PolicyDirection::import_);
  };
  // The peer's id names both objects at the speaker: the policy "customer-<id>-import" and the
  // prefix set "customer-<id>-prefixes".
  const auto key = call("POST", "/api/peers", peer_body("192.0.2.1")).body["peer"]["id"].get<std::string>();
  auto assigned = import_of("192.0.2.1");
  EXPECT_EQ(assigned.policies, (std::vector<std::string>{"customer-" + key + "-import"}));
  // While nothing is authorised, the reject default is what turns routes away; the session itself
  // stays switched on.
  EXPECT_EQ(assigned.default_action, speaker::DefaultAction::reject);
  auto set = fake.defined_set(speaker::DefinedSetType::prefix, "customer-" + key + "-prefixes");
  ASSERT_TRUE(set);
  EXPECT_TRUE(set->prefixes.empty()) << "nothing authorised yet";
  EXPECT_FALSE(fake.peer("192.0.2.1")->shutdown);

  auto upstream = peer_body("198.51.100.1");
  upstream["peer_type"] = "upstream";
  ASSERT_EQ(call("POST", "/api/peers", upstream).status, 201);
  EXPECT_TRUE(import_of("198.51.100.1").policies.empty());

  // Stored before the type changes: once the peer is a customer again, its set has to be rebuilt
  // from this stored prefix, max length 24 included.
  ASSERT_EQ(call("POST", "/api/peers/192.0.2.1/prefixes", base::Json{{"prefix", "198.18.0.0/15"}, {"max_length", 24}}).status, 201);
  auto changed = peer_body("192.0.2.1");
  changed["peer_type"] = "upstream";
  ASSERT_EQ(call("PUT", "/api/peers/192.0.2.1", changed).status, 200);
  EXPECT_TRUE(import_of("192.0.2.1").policies.empty());
  changed["peer_type"] = "customer";
  ASSERT_EQ(call("PUT", "/api/peers/192.0.2.1", changed).status, 200);
  EXPECT_EQ(import_of("192.0.2.1").policies, (std::vector<std::string>{"customer-" + key + "-import"}));
  set = fake.defined_set(speaker::DefinedSetType::prefix, "customer-" + key + "-prefixes");
  ASSERT_TRUE(set);
  EXPECT_EQ(set->prefixes, (std::vector<speaker::PrefixSetEntry>{{.prefix = "198.18.0.0/15", .max_length = 24}}));

  // Deleting the session has to remove three things: the assignment, the policy and the prefix
  // set.
  ASSERT_EQ(call("DELETE", "/api/peers/192.0.2.1").status, 200);
  EXPECT_TRUE(import_of("192.0.2.1").policies.empty());
  EXPECT_FALSE(fake.policy("customer-" + key + "-import"));
  EXPECT_FALSE(fake.defined_set(speaker::DefinedSetType::prefix, "customer-" + key + "-prefixes"));
}

TEST_F(BgpOperations, PrefixesRebuildTheFilter) {
  auto peer = call("POST", "/api/peers", peer_body("192.0.2.1")).body["peer"];
  const auto key = peer["id"].get<std::string>();

  // Concurrent additions: none is lost, in the list or in the filter.
  std::vector<std::thread> adders;
  // The four requests may overlap on one peer, and each changes the list and the filter built from
  // it. The prefix is captured by value because the loop moves on while the threads run, and all
  // are joined before the list is read.
  for (auto prefix : {"192.0.2.0/24", "2001:db8::/32", "198.51.100.0/24", "203.0.113.0/24"})
    adders.emplace_back([this, prefix] {
      EXPECT_EQ(call("POST", "/api/peers/192.0.2.1/prefixes", base::Json{{"prefix", prefix}}).status, 201);
    });
  for (auto& t : adders) t.join();
  auto listed = call("GET", "/api/peers/192.0.2.1").body["prefixes"];
  ASSERT_EQ(listed.size(), 4u);
  auto set = admin.speaker().defined_set(speaker::DefinedSetType::prefix, "customer-" + key + "-prefixes");
  ASSERT_TRUE(set);
  EXPECT_EQ(set->prefixes.size(), 4u);
  // The type follows from the text of the prefix: a colon means IPv6.
  for (const auto& p : listed)
    EXPECT_EQ(p["prefix_type"], p["prefix"].get<std::string>().find(':') == std::string::npos ? "ipv4" : "ipv6");

  EXPECT_EQ(call("DELETE", "/api/peers/192.0.2.1/prefixes/pfx-nope").text, R"({"error":"prefix not found"})");
  for (const auto& p : listed)
    EXPECT_EQ(call("DELETE", "/api/peers/192.0.2.1/prefixes/" + p["id"].get<std::string>()).status, 200);
  EXPECT_FALSE(admin.speaker().policy("customer-" + key + "-import")) << "the last prefix left its filter behind";
}

// A prefix the speaker would not read is refused before it is stored, so
// it never blocks the prefixes after it.
TEST_F(BgpOperations, PrefixesAreCheckedBeforeTheyAreStored) {
  const auto key = call("POST", "/api/peers", peer_body("192.0.2.1")).body["peer"]["id"].get<std::string>();
  struct Case {
    const char* name;
    base::Json body;
    int status;
  };
  const Case cases[] = {
      {"length beyond the family", base::Json{{"prefix", "10.0.0.0/33"}}, 400},
      {"IPv6 length beyond 128", base::Json{{"prefix", "2001:db8::/129"}}, 400},
      {"not an address", base::Json{{"prefix", "10.0.0/8"}}, 400},
      {"max_length below the length", base::Json{{"prefix", "10.1.0.0/24"}, {"max_length", 16}}, 400},
      {"max_length beyond the family", base::Json{{"prefix", "10.1.0.0/24"}, {"max_length", 33}}, 400},
      {"valid after the refusals", base::Json{{"prefix", "10.1.0.0/24"}, {"max_length", 28}}, 201},
      {"max_length 0 means none", base::Json{{"prefix", "10.2.0.0/16"}, {"max_length", 0}}, 201},
      {"IPv6 on an IPv4 session", base::Json{{"prefix", "2001:db8:1::/48"}, {"max_length", 128}}, 201},
      {"host bits, masked by the speaker", base::Json{{"prefix", "10.3.0.1/24"}}, 201},
      {"no length: stored, never filtered", base::Json{{"prefix", "10.4.0.0"}}, 201},
  };
  std::size_t stored = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = call("POST", "/api/peers/192.0.2.1/prefixes", c.body);
    EXPECT_EQ(answer.status, c.status) << answer.text;
    if (c.status == 201) ++stored;
    if (c.status == 400) {
      EXPECT_TRUE(answer.body["error"].is_string()) << answer.text;
    }
    // Looked up after each case, so a refusal that still left a record behind is caught at the row
    // that caused it.
    EXPECT_EQ(call("GET", "/api/peers/192.0.2.1").body["prefixes"].size(), stored);
  }
  auto set = admin.speaker().defined_set(speaker::DefinedSetType::prefix, "customer-" + key + "-prefixes");
  ASSERT_TRUE(set);
  EXPECT_EQ(set->prefixes.size(), stored - 1) << "the text without a length reaches no filter";
}

// Should the speaker still refuse the filter, the new record goes again and
// the next prefix is taken.
TEST_F(BgpOperations, APrefixTheSpeakerRefusesIsTakenOutAgain) {
  const auto key = call("POST", "/api/peers", peer_body("192.0.2.1")).body["peer"]["id"].get<std::string>();
  ASSERT_EQ(call("POST", "/api/peers/192.0.2.1/prefixes", base::Json{{"prefix", "192.0.2.0/24"}}).status, 201);
  // The filter needs a prefix set and a policy, so the refusal is tried at both. In the second
  // round the set has already been accepted when the policy fails, and it has to return to one
  // prefix as well.
  for (const char* step : {"add_defined_set", "add_policy"}) {
    SCOPED_TRACE(step);
    // The failure strikes once and is then used up: the filter is put back afterwards, and the
    // create behind the loop succeeds without anything being reset.
    admin.speaker().fail(step, "speaker says no");
    auto refused = call("POST", "/api/peers/192.0.2.1/prefixes", base::Json{{"prefix", "198.51.100.0/24"}});
    EXPECT_EQ(refused.status, 400) << refused.text;
    EXPECT_NE(refused.text.find("speaker says no"), std::string::npos) << refused.text;
    auto listed = call("GET", "/api/peers/192.0.2.1").body["prefixes"];
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["prefix"], "192.0.2.0/24");
    auto set = admin.speaker().defined_set(speaker::DefinedSetType::prefix, "customer-" + key + "-prefixes");
    ASSERT_TRUE(set);
    EXPECT_EQ(set->prefixes.size(), 1u) << "the filter follows the list back";
  }
  // The prefix refused twice is taken now, so no leftover of the earlier attempts stands in its
  // way.
  EXPECT_EQ(call("POST", "/api/peers/192.0.2.1/prefixes", base::Json{{"prefix", "198.51.100.0/24"}}).status, 201);
}

// A create whose neighbour the speaker refuses leaves nothing behind; an
// IPv6 edge gets no IPv4 source forced on its session.
TEST_F(BgpOperations, EdgeCreateRefusedBySpeakerStoresNothing) {
  // Set before the request, so the create fails at the point where the edge's session is added.
  admin.speaker().fail("add_peer", "peer refused");
  auto refused =
      call("POST", "/api/edges", base::Json{{"name", "Houston"}, {"short_name", "HOU"}, {"peer_ip", "192.0.2.10"}});
  EXPECT_EQ(refused.status, 500) << refused.text;
  EXPECT_NE(refused.text.find("adding peer 192.0.2.10"), std::string::npos) << refused.text;
  EXPECT_EQ(call("GET", "/api/edges").body, base::Json::array());
  // Saves on demand, so the file read next is sure to describe the state after the refusal.
  admin.server().state_file().save();
  auto doc = base::Json::parse(state_text(), nullptr, false);
  EXPECT_EQ(doc["edges"], base::Json::array()) << doc.dump();

  auto v6 =
      call("POST", "/api/edges", base::Json{{"name", "Houston"}, {"short_name", "HOU"}, {"peer_ip", "fd00:122::2"}});
  ASSERT_EQ(v6.status, 201) << v6.text;
  auto session = admin.speaker().peer("fd00:122::2");
  ASSERT_TRUE(session);
  // An IPv4 source address could not serve a session to an IPv6 neighbour, so the field has to
  // stay empty.
  EXPECT_EQ(session->local_address, "");
  EXPECT_EQ(call("GET", "/api/edges").body.size(), 1u);
  EXPECT_EQ(call("DELETE", "/api/edges/" + http::path_escape(v6.body["edge"]["id"].get<std::string>())).status, 200);
  EXPECT_EQ(call("GET", "/api/edges").body, base::Json::array());

  // An edge whose session is gone (as a restore keeps one the speaker
  // refused) is deleted all the same; a session the speaker keeps is not.
  auto kept =
      call("POST", "/api/edges", base::Json{{"name", "Chicago"}, {"short_name", "ORD"}, {"peer_ip", "192.0.2.20"}});
  ASSERT_EQ(kept.status, 201) << kept.text;
  const auto kept_id = http::path_escape(kept.body["edge"]["id"].get<std::string>());
  // Removes the session without going through the edge routes, so the edge record stays and its
  // delete meets a neighbour that is already gone.
  ASSERT_TRUE(admin.bgp().remove_neighbor(base::Context::background(), "192.0.2.20"));
  EXPECT_EQ(call("DELETE", "/api/edges/" + kept_id).status, 200);
  EXPECT_EQ(call("GET", "/api/edges").body, base::Json::array());

  auto live =
      call("POST", "/api/edges", base::Json{{"name", "Dallas"}, {"short_name", "DFW"}, {"peer_ip", "192.0.2.30"}});
  ASSERT_EQ(live.status, 201) << live.text;
  // Here the session exists and the speaker will not drop it, so the delete must report the
  // failure instead of answering "deleted".
  admin.speaker().fail("delete_peer", "speaker busy");
  EXPECT_EQ(call("DELETE", "/api/edges/" + http::path_escape(live.body["edge"]["id"].get<std::string>())).status, 500);
}

// The central server sets up the session and sends a copy of the peer to the edge named by
// edge_id. How the push went is reported in edge_push beside the peer and does not decide the
// status: a push that arrives and one that is refused both answer 201.
TEST_F(BgpOperations, PeerOfAnEdgeIsPushedToIt) {
  test::HttpStub edge_api;
  edge_api.on("POST", "/api/peers", {.status = 201, .body = "{}"});
  auto edge = call("POST", "/api/edges",
                   base::Json{{"name", "Houston"},
                              {"short_name", "HOU"},
                              {"peer_ip", "192.0.2.10"},
                              {"api_url", edge_api.url()},
                              {"api_secret", "edge-secret"}});
  ASSERT_EQ(edge.status, 201) << edge.text;
  auto body = peer_body("192.0.2.1");
  body["edge_id"] = edge.body["edge"]["id"];
  auto pushed = call("POST", "/api/peers", body);
  ASSERT_EQ(pushed.status, 201);
  EXPECT_EQ(pushed.body["edge_push"], "ok");
  EXPECT_FALSE(pushed.body.contains("edge_push_error"));
  // The edge also gets its fabric configuration; only the peer matters here.
  std::vector<test::HttpStub::Received> sent;
  for (auto& r : edge_api.requests())
    if (r.path == "/api/peers") sent.push_back(r);
  // One create means one push; the check also guards the index in the next lines.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("X-Edge-Secret"), "edge-secret");
  auto copy = base::Json::parse(sent[0].body);
  EXPECT_EQ(copy["neighbor_ip"], "192.0.2.1");
  EXPECT_TRUE(copy["capabilities"].is_null()) << "the edge applies its own default";
  EXPECT_EQ(copy["is_enabled"], true);

  test::LogCapture logs;
  // Replaces the earlier 201 for the same method and path. The peer is then posted again
  // unchanged, so only the edge's answer differs.
  edge_api.on("POST", "/api/peers", {.status = 500, .body = "edge broke"});
  auto refused = call("POST", "/api/peers", body);
  ASSERT_EQ(refused.status, 201) << "the central session stands without the edge";
  EXPECT_EQ(refused.body["edge_push"], "failed");
  EXPECT_NE(refused.body.value("edge_push_error", "").find("edge returned 500: edge broke"), std::string::npos)
      << refused.text;
  // The edge's own status and text have to reach the log entry as well as the answer, and there
  // may be only one such entry.
  auto failed = logs.with_message("Failed to push peer to edge");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_NE(failed[0].dump().find("edge returned 500: edge broke"), std::string::npos) << failed[0].dump();
}

TEST_F(BgpOperations, EdgesAndFabrics) {
  auto make = [&](std::string short_name, std::string ip, std::string fabric) {
    return call(
        "POST", "/api/edges",
        base::Json{{"name", short_name + " edge"}, {"short_name", short_name}, {"peer_ip", ip}, {"fabric_id", fabric}});
  };
  // Both edges name fab-1 before any fabric has been created.
  auto a = make("HOU", "192.0.2.10", "fab-1");
  auto b = make("HOU", "192.0.2.11", "fab-1");  // same short name, same second
  ASSERT_EQ(a.status, 201) << a.text;
  ASSERT_EQ(b.status, 201) << b.text;
  const auto id_a = a.body["edge"]["id"].get<std::string>();
  const auto id_b = b.body["edge"]["id"].get<std::string>();
  EXPECT_TRUE(id_a.starts_with("edge-HOU-")) << id_a;
  EXPECT_NE(id_a, id_b);
  // None of these three values was sent: the public address is taken from peer_ip, and the ASN and
  // the enabled flag are defaults.
  EXPECT_EQ(a.body["edge"]["public_ipv4"], "192.0.2.10");
  EXPECT_EQ(a.body["edge"]["asn"], 65000);
  EXPECT_EQ(a.body["edge"]["is_enabled"], true);
  EXPECT_EQ(call("GET", "/api/edges").body.size(), 2u);
  // Creating an edge also adds an entry to the community group "location", named after the short
  // name in lower case: HOU gives loc-hou. Two edges share that name, and the search only asks
  // whether the entry exists.
  bool location = false;
  for (const auto& g : admin.server().stores().community_store.list_groups())
    for (const auto& e : g.entries) location |= g.id == "location" && e.id == "loc-hou";
  EXPECT_TRUE(location);

  // A new address leaves exactly one neighbour for the edge.
  ASSERT_EQ(
      call("PUT", "/api/edges/" + id_a,
           base::Json{{"name", "HOU edge"}, {"short_name", "HOU"}, {"peer_ip", "192.0.2.20"}, {"fabric_id", "fab-1"}})
          .status,
      200);
  auto addresses = admin.speaker().peer_addresses();
  std::sort(addresses.begin(), addresses.end());
  EXPECT_EQ(addresses, (std::vector<std::string>{"192.0.2.11", "192.0.2.20"}));

  EXPECT_EQ(call("POST", "/api/edges", base::Json{{"name", "x"}, {"short_name", "X"}, {"peer_ip", "not-an-ip"}}).status,
            400);
  EXPECT_EQ(
      call("POST", "/api/edges", base::Json{{"name", "x"}, {"short_name", "X"}, {"api_url", "file:///etc/passwd"}})
          .status,
      400);

  auto fabric = call("POST", "/api/fabrics", base::Json{{"name", "Texas"}});
  ASSERT_EQ(fabric.status, 201);
  // A fabric sent without an id gets one starting with "fabric-"; the next request brings its own,
  // which is kept.
  EXPECT_TRUE(fabric.body["id"].get<std::string>().starts_with("fabric-"));
  ASSERT_EQ(call("POST", "/api/fabrics", base::Json{{"id", "fab-1"}, {"name", "One"}}).status, 201);
  EXPECT_EQ(call("GET", "/api/fabrics").body.size(), 2u);
  EXPECT_EQ(call("DELETE", "/api/fabrics/fab-1").body["status"], "deleted");
  // Deleting a fabric keeps its edges and only clears their reference to it.
  for (const auto& e : call("GET", "/api/edges").body) EXPECT_EQ(e["fabric_id"], "") << e.dump();
  EXPECT_EQ(call("GET", "/api/fabrics").body.size(), 1u);

  EXPECT_EQ(call("GET", "/api/resolve/192.0.2.10").body, (base::Json{{"ip", "192.0.2.10"}, {"resolved", false}}));
  EXPECT_EQ(call("DELETE", "/api/edges/" + id_b).body["status"], "deleted");
  // Deleting an unknown edge succeeds, unlike deleting an unknown peer, which answers 404. Reading
  // an unknown edge's configuration is still a 404.
  EXPECT_EQ(call("DELETE", "/api/edges/edge-never").body["status"], "deleted");
  EXPECT_EQ(call("GET", "/api/edges/edge-never/config").status, 404);
}

TEST_F(BgpOperations, GeneratedTexts) {
  // A short name is a plain name: it becomes part of the id and of generated texts.
  EXPECT_EQ(call("POST", "/api/edges", base::Json{{"name", "Houston"}, {"short_name", "HOU\"$(id)"}}).status, 400);
  auto edge =
      call("POST", "/api/edges", base::Json{{"name", "Houston"}, {"short_name", "HOU"}, {"peer_ip", "192.0.2.10"}});
  ASSERT_EQ(edge.status, 201);
  const auto id = http::path_escape(edge.body["edge"]["id"].get<std::string>());

  // Query values are matched with regard to case: DELETE falls back to the "set" format, and False
  // leaves the BFD section in.
  auto set = call("GET", "/api/edges/" + id + "/config?router_ip=192.0.2.1&bfd=False&format=DELETE");
  ASSERT_EQ(set.status, 200);
  EXPECT_EQ(set.body["format"], "set");
  const auto text = set.body["config"].get<std::string>();
  EXPECT_NE(text.find("set routing-options router-id 192.0.2.1\n"), std::string::npos);
  EXPECT_NE(text.find("# BFD\n"), std::string::npos);
  // The short name ends up inside a quoted string here, which is why the create above refuses one
  // that holds quotes.
  EXPECT_NE(text.find("description \"Corvane HOU Edge RR\""), std::string::npos) << text;

  EXPECT_EQ(call("GET", "/api/edges/" + id + "/config?format=delete").body["format"], "delete");
  // The escaped newline would start a second line, "delete system", in the generated router
  // configuration, so a value that is not a plain address is refused.
  EXPECT_EQ(call("GET", "/api/edges/" + id + "/config?router_ip=1.2.3.4%0Adelete%20system").status, 400);
  // Leaving router_ip out is no error: the text then holds a marker to be filled in by hand.
  auto placeholder = call("GET", "/api/edges/" + id + "/config");
  EXPECT_NE(placeholder.body["config"].get<std::string>().find("router-id <ROUTER_IP>\n"), std::string::npos);

  auto files = call("GET", "/api/edges/" + id + "/edge-config");
  ASSERT_EQ(files.status, 200);
  // No public placeholder an edge would accept: empty, with the note to fill it in.
  const auto config = files.body["config"].get<std::string>();
  EXPECT_NE(config.find("# Set central_secret to this edge's API secret"), std::string::npos) << config;
  EXPECT_NE(config.find("central_secret: \"\"\n"), std::string::npos) << config;
  EXPECT_NE(files.body["config"].get<std::string>().find("central_rr: \"192.0.2.254\""), std::string::npos);
  EXPECT_TRUE(files.body["install_script"].get<std::string>().starts_with("#!/bin/bash\n"));
  EXPECT_TRUE(files.body["service"].get<std::string>().starts_with("[Unit]\n"));
  // An empty secret in the query counts the same as none at all.
  auto empty_secret = call("GET", "/api/edges/" + id + "/edge-config?secret=");
  EXPECT_NE(empty_secret.body["config"].get<std::string>().find("central_secret: \"\""), std::string::npos);
  // A secret given in the query is written into the text as it was sent; this edge has none
  // stored.
  auto given = call("GET", "/api/edges/" + id + "/edge-config?secret=edge-key-42");
  EXPECT_NE(given.body["config"].get<std::string>().find("central_secret: \"edge-key-42\"\n"), std::string::npos);

  // The stored secret is write-only: no generated text carries it, nor a
  // fixed value anyone could send.
  auto secret_edge = call(
      "POST", "/api/edges",
      base::Json{
          {"name", "Dallas"}, {"short_name", "DFW"}, {"peer_ip", "192.0.2.30"}, {"api_secret", "stored-edge-secret"}});
  ASSERT_EQ(secret_edge.status, 201);
  const auto secret_id = http::path_escape(secret_edge.body["edge"]["id"].get<std::string>());
  // The edge has a stored secret this time. It must stay out whether the query gives no secret, an
  // empty one or a different one.
  for (const char* query : {"", "?secret=", "?secret=other"}) {
    auto texts = call("GET", "/api/edges/" + secret_id + "/edge-config" + query);
    ASSERT_EQ(texts.status, 200) << query;
    EXPECT_EQ(texts.text.find("stored-edge-secret"), std::string::npos) << query << texts.text;
    EXPECT_EQ(texts.text.find("fill-in-your-own-key-value"), std::string::npos) << query << texts.text;
  }
}

}  // namespace
}  // namespace cvbgp::api
