// The customer list's peers on the edges, against two stub edges: which
// requests go out, in which order, with what, and which failure comes back.
#include "fleet/customer_edges.hpp"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "bgp/server.hpp"
#include "support/fake_speaker.hpp"
#include "support/http_stub.hpp"
#include "support/log_capture.hpp"

namespace cvbgp::fleet {
namespace {

// The customer mixes both address families and has one prefix with a maximum length and one
// without. Tests that need other values change their own copy, so the ids, counts and paths they
// expect all follow from this record.
store::Customer three_address_customer() {
  return store::Customer{.id = "cust-7",
                         .name = "Acme",
                         .peer_asn = 64512,
                         .neighbor_ips = {"192.0.2.1", "192.0.2.2", "2001:db8::3"},
                         .password = "md5-secret",
                         .max_prefixes = 0,
                         .description = "transit",
                         .is_enabled = true,
                         .prefixes = {{.prefix = "198.51.100.0/24", .max_length = 24, .source = "irr", .origin = "AS1"},
                                      {.prefix = "2001:db8:100::/48"}}};
}

class CustomerEdgesTest : public ::testing::Test {
 protected:
  // Edges are registered with edge-b before edge-a and with one edge that has no API address. Both
  // stubs accept peers by default; a DELETE is left unscripted, which the removal test relies on.
  CustomerEdgesTest() {
    add_edge("edge-b", "bbb", edge_b_.url(), "secret-b");
    add_edge("edge-a", "AMS", edge_a_.url(), "secret-a");
    add_edge("edge-plain", "fra", "", "");
    for (auto* s : {&edge_a_, &edge_b_}) s->on("POST", "/api/peers", {.status = 201, .body = R"({"status":"created"})"});
  }
  ~CustomerEdgesTest() override { bgp_->stop(); }

  // A fatal gtest assertion returns from the function it stands in, so it needs a void function
  // and cannot be used in the constructor itself. A failure here ends this helper only, and the
  // constructor goes on with the next edge.
  void add_edge(const std::string& id, const std::string& short_name, const std::string& url, const std::string& secret) {
    ASSERT_TRUE(bgp_->add_edge(base::Context::background(),
                               bgp::Edge{.id = id, .name = id, .short_name = short_name, .api_url = url,
                                         .api_secret = secret}));
  }

  // Bodies keep the order in which the stub received them, so a test can compare index i with
  // address i of the customer.
  static std::vector<base::Json> posted(const test::HttpStub& s) {
    std::vector<base::Json> out;
    for (const auto& r : s.requests())
      if (r.method == "POST") out.push_back(base::Json::parse(r.body));
    return out;
  }

  test::LogCapture logs_;
  test::HttpStub edge_a_;
  test::HttpStub edge_b_;
  std::shared_ptr<test::FakeSpeaker> speaker_ = std::make_shared<test::FakeSpeaker>();
  std::shared_ptr<bgp::Server> bgp_ =
      std::make_shared<bgp::Server>(bgp::ServerConfig{.asn = 65550, .router_id = "192.0.2.250"}, speaker_);
  // Members are initialised in the order of declaration, and this one dereferences bgp_. It must
  // stay below it.
  CustomerEdges edges_{{.bgp = *bgp_}};
};

TEST_F(CustomerEdgesTest, PushesOnePeerPerAddressToEveryEdgeWithAnApi) {
  ASSERT_TRUE(edges_.sync_to_all_edges(three_address_customer()));
  const base::Json prefixes = base::Json::parse(R"([{"prefix":"198.51.100.0/24","max_length":24},{"prefix":"2001:db8:100::/48"}])");
  for (auto [stub, secret] : {std::pair{&edge_a_, "secret-a"}, {&edge_b_, "secret-b"}}) {
    SCOPED_TRACE(secret);
    const auto bodies = posted(*stub);
    ASSERT_EQ(bodies.size(), 3u);
    for (std::size_t i = 0; i < bodies.size(); ++i) {
      const auto& b = bodies[i];
      EXPECT_EQ(b["id"], "cust-7-ip" + std::to_string(i));
      EXPECT_EQ(b["neighbor_ip"], three_address_customer().neighbor_ips[i]);
      EXPECT_EQ(b["name"], "Acme");
      EXPECT_EQ(b["peer_asn"], 64512);
      EXPECT_EQ(b["peer_type"], "customer");
      EXPECT_EQ(b["password"], "md5-secret") << "the edges need the password";
      EXPECT_EQ(b["multihop_ttl"], 0);
      // The customer's own limit of 0 is passed on as the IPv4 limit, while the IPv6 limit is 50
      // and does not follow it. Both hold for each of the three peers, whatever the family of its
      // address.
      EXPECT_EQ(b["max_prefixes_v4"], 0);
      EXPECT_EQ(b["max_prefixes_v6"], 50);
      EXPECT_EQ(b["description"], "transit");
      EXPECT_EQ(b["capabilities"], base::Json::array({"unicast"}));
      EXPECT_EQ(b["is_enabled"], true);
      EXPECT_EQ(b["auth_prefixes"], prefixes) << "both families on every peer, no source or origin";
    }
    for (const auto& r : stub->requests()) EXPECT_EQ(r.header("X-Edge-Secret"), secret);
  }
  // There is one summary line for the whole customer, not one per edge or address. It counts 2
  // edges although 3 are registered, because edge-plain has no API address, and it counts
  // addresses and prefixes once, not per edge.
  auto line = logs_.with_message("Customer synced to all edges");
  ASSERT_EQ(line.size(), 1u);
  EXPECT_EQ(line[0]["edges_synced"], 2);
  EXPECT_EQ(line[0]["ips"], 3);
  EXPECT_EQ(line[0]["prefixes"], 2);
}

// A refused address must not stop the ones after it. Only one error can be returned, so the last
// one wins and the earlier ones are found in the log.
TEST_F(CustomerEdgesTest, EveryAddressIsSentAndTheLastFailureReturned) {
  struct Case {
    const char* name;
    std::vector<std::string> failing;
    std::string error_names;  // the address whose error comes back
  };
  // In the second case the first address also fails, but its error is replaced by that of the
  // third. A version that returned the first failure would pass the first case and fail this one.
  const Case cases[] = {
      {"the second fails", {"192.0.2.2"}, "192.0.2.2"},
      {"the first and the third fail", {"192.0.2.1", "2001:db8::3"}, "2001:db8::3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::HttpStub edge;
    // The answer depends on the address in the body, and the refusal repeats that address, so the
    // returned error shows which request it came from.
    edge.on("POST", "/api/peers", [&](const test::HttpStub::Received& r) {
      const auto ip = base::Json::parse(r.body)["neighbor_ip"].get<std::string>();
      if (std::ranges::find(c.failing, ip) != c.failing.end())
        return test::HttpStub::Answer{.status = 500, .body = R"({"error":"refused )" + ip + R"("})"};
      return test::HttpStub::Answer{.status = 201, .body = "{}"};
    });
    // This edge is not registered with the server. sync_to_edge works on the record it is handed,
    // so each case can use a fresh stub and count from zero.
    auto r = edges_.sync_to_edge(bgp::Edge{.id = "e", .short_name = "e", .api_url = edge.url()}, three_address_customer());
    EXPECT_EQ(edge.count("POST", "/api/peers"), 3u);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("refused " + c.error_names), std::string::npos) << r.error().message();
    EXPECT_EQ(r.error().message().find("md5-secret"), std::string::npos) << "the password stays out of errors";
  }
  // The log capture spans both cases: one failure in the first and two in the second make three
  // lines, one for each refused address.
  EXPECT_EQ(logs_.with_message("Sync failed").size(), 3u);
}

TEST_F(CustomerEdgesTest, NothingToSendSucceeds) {
  store::Customer none = three_address_customer();
  none.neighbor_ips.clear();
  EXPECT_TRUE(edges_.sync_to_all_edges(none));
  EXPECT_TRUE(edge_a_.requests().empty());
  EXPECT_TRUE(edge_b_.requests().empty());

  // No edge with an API address at all.
  auto ctx = base::Context::background();
  ASSERT_TRUE(bgp_->remove_edge(ctx, "edge-a"));
  ASSERT_TRUE(bgp_->remove_edge(ctx, "edge-b"));
  EXPECT_TRUE(edges_.sync_to_all_edges(three_address_customer()));
  auto lines = logs_.with_message("Customer synced to all edges");
  // The customer without addresses already logged a summary line of its own, so the call made
  // after the edges were removed is the second entry, at index 1.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1]["edges_synced"], 0);
  EXPECT_TRUE(edge_a_.requests().empty());
}

TEST_F(CustomerEdgesTest, FindsAPopsEdgeOnlyWithAnApiAddress) {
  const auto ctx = base::Context::background();
  // The edge's short name is stored as AMS, so this finds it only if the comparison ignores case.
  auto ams = edges_.edge_for_pop(ctx, "ams");
  ASSERT_TRUE(ams);
  EXPECT_EQ(ams->id, "edge-a");
  EXPECT_EQ(edges_.edge_for_pop(ctx, "AMS")->id, "edge-a");
  EXPECT_FALSE(edges_.edge_for_pop(ctx, "FRA")) << "an edge without an API address never matches";
  EXPECT_FALSE(edges_.edge_for_pop(ctx, "lon"));

  // A control-plane customer goes to its POP's edge only; without one, nowhere.
  store::Customer cp = three_address_customer();
  // Only the id changes between the two scoped syncs, and the second error names pop fra. The POP
  // is thus taken from the id: cp-ams-64512 leads to ams and cp-fra-64512 to fra.
  cp.id = "cp-ams-64512";
  cp.source = store::kSourceControlPlane;
  EXPECT_TRUE(edges_.sync_scoped(cp));
  EXPECT_EQ(edge_a_.count("POST", "/api/peers"), 3u);
  EXPECT_TRUE(edge_b_.requests().empty());
  cp.id = "cp-fra-64512";
  auto none = edges_.sync_scoped(cp);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "no edge RR registered for pop fra");
  // The count is still the 3 of the first sync: a POP without a usable edge is an error, with no
  // fallback to another edge.
  EXPECT_EQ(edge_a_.count("POST", "/api/peers"), 3u);
}

TEST_F(CustomerEdgesTest, RemovalSendsEveryDeleteAndOnlyAddresses) {
  // Unscripted DELETEs fail with 404: every one is still sent.
  edges_.remove_from_all_edges(three_address_customer());
  for (auto* stub : {&edge_a_, &edge_b_}) {
    std::vector<std::string> paths;
    for (const auto& r : stub->requests()) paths.push_back(r.method + " " + r.target);
    // Deletes name the peer by its address, not by the id used when adding it. The colons of an
    // IPv6 address are percent-encoded as %3A so that it stays one path segment.
    EXPECT_EQ(paths, (std::vector<std::string>{"DELETE /api/peers/192.0.2.1", "DELETE /api/peers/192.0.2.2",
                                               "DELETE /api/peers/2001%3Adb8%3A%3A3"}));
  }

  // A stored text that is no address (an old state file) never reaches a path.
  store::Customer hostile = three_address_customer();
  // The first text would lead to another path and add a query if it were put into the URL. It is
  // skipped with a log line, and the valid address after it is still removed.
  hostile.neighbor_ips = {"../config?x=1", "192.0.2.9"};
  test::HttpStub edge;
  edges_.remove_from_edge(bgp::Edge{.id = "e", .short_name = "e", .api_url = edge.url()}, hostile);
  ASSERT_EQ(edge.requests().size(), 1u);
  EXPECT_EQ(edge.requests()[0].target, "/api/peers/192.0.2.9");
  EXPECT_EQ(logs_.with_message("Customer address is not an IP address, not removed from the edge").size(), 1u);
}

}  // namespace
}  // namespace cvbgp::fleet
