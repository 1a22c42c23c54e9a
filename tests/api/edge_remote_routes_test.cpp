// The remote-control routes of the central in-process, with a stub standing
// in for the edge: lookups and body checks, what reaches the edge, what comes
// back, and the secrets that never do.
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "api/auth/session_user.hpp"
#include "bgp/server.hpp"
#include "crypto/digest.hpp"
#include "ops_api_fixture.hpp"
#include "support/http_stub.hpp"
#include "support/log_capture.hpp"
#include "support/loopback.hpp"

namespace cvbgp::api::testing {
namespace {

// One value for two checks: the stub must see it in the request header, and no answer or log line
// may show it.
constexpr const char* kEdgeSecret = "edge-secret-1";

// As the operators' guard: a signed-in administrator, who may push a configuration.
Guards remote_admin_guards() {
  // Starts with all guards refusing and opens only the api one, so a route put behind a different
  // guard would not be reached by these tests.
  Guards g = Guards::refuse_all();
  g.api = [](http::Request& req, const http::Next& next) -> boost::asio::awaitable<http::Response> {
    if (req.header("X-Test-Admin") != "yes") co_return http::error(http::Status::unauthorized, "authorization required");
    // The handlers find the signed-in user in the request, so it has to be set before next() runs
    // them.
    req.set_value(std::string(kUserKey), SessionUser{.id = "cv_1", .username = "tester", .role = std::string(kRoleAdmin)});
    co_return co_await next();
  };
  return g;
}

// Runs the central's API against a stub that plays the edge. The records differ in one thing each:
// edge-a is complete, edge-open has no secret and edge-nourl has no address. Tests set the stub's
// answers, call the API, then look at both the answer and the requests the stub recorded.
class EdgeRemoteRoutes : public ::testing::Test {
 protected:
  EdgeRemoteRoutes()
      : api_(dir_.path().string(), {.binary_file = binary_path()},
             [](Server& s) { s.set_guards(remote_admin_guards()); }) {
    add_edge("edge-a", stub_.url(), kEdgeSecret);
    add_edge("edge-open", stub_.url(), "");
    add_edge("edge-nourl", "", kEdgeSecret);
  }

  // Only a path: the file isn't there until the update test writes it, and that test first checks
  // what happens without it.
  std::string binary_path() const { return (dir_.path() / "cv-bgp").string(); }

  // ASSERT_TRUE needs a function returning void, so the constructor can't use it directly and adds
  // its edges through this one.
  void add_edge(const std::string& id, const std::string& url, const std::string& secret) {
    bgp::Edge e;
    e.id = e.name = e.short_name = id;
    e.api_url = url;
    e.api_secret = secret;
    ASSERT_TRUE(api_.admin().bgp().add_edge(base::Context::background(), e));
  }

  // No answer but the configuration text may carry the edge's secret.
  OpsAnswer call(std::string_view method, std::string_view target, const base::Json& body = nullptr) {
    // The search covers the whole text whatever the status, so each test that uses call() also
    // checks error texts and relayed bodies. A request sent with api_.raw doesn't get this check.
    auto a = api_.call(method, target, body);
    EXPECT_EQ(a.text.find(kEdgeSecret), std::string::npos) << method << " " << target << ": " << a.text;
    return a;
  }

  // The order matters, as members are built from top to bottom: the log capture is running before
  // the API starts, and the folder and the stub exist when the constructor uses them. They go in
  // reverse, so the API stops first.
  test::LogCapture logs_;
  test::ScratchDir dir_;
  test::HttpStub stub_;
  OpsApi api_;
};

// Sends the same request to an edge that doesn't exist and to one without an address, and expects
// 404 for the first and 400 for the second on each route of the table.
TEST_F(EdgeRemoteRoutes, UnknownEdgesAndEdgesWithoutAnAddressAreRefused) {
  struct Route {
    const char* method;
    const char* tail;
    base::Json body;
  };
  const Route routes[] = {
      {"GET", "/remote/status", nullptr},
      {"GET", "/remote/peers", nullptr},
      {"GET", "/remote/config", nullptr},
      {"POST", "/remote/config", base::Json{{"config", "mode: edge\n"}}},
      {"POST", "/remote/restart", nullptr},
      {"POST", "/remote/relink-central", nullptr},
      {"POST", "/remote/peers", base::Json{{"neighbor_ip", "192.0.2.1"}}},
      {"DELETE", "/remote/peers/192.0.2.1", nullptr},
      {"POST", "/remote/peers/192.0.2.1/enable", nullptr},
      {"POST", "/remote/peers/192.0.2.1/disable", nullptr},
      {"GET", "/remote/backbone-health", nullptr},
      {"POST", "/remote/backbone-keygen", nullptr},
      {"GET", "/remote/backbone-config", nullptr},
      {"POST", "/remote/backbone-config", base::Json{{"host", "192.0.2.9"}, {"community", "c"}}},
      // Looked up before its body is read.
      {"POST", "/remote/backbone-config", base::Json{{"port", "x"}}},
  };
  for (const auto& r : routes) {
    SCOPED_TRACE(std::string(r.method) + " " + r.tail);
    auto missing = call(r.method, std::string("/api/edges/nope") + r.tail, r.body);
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body.value("error", ""), "edge not found: edge nope not found");
    auto no_url = call(r.method, std::string("/api/edges/edge-nourl") + r.tail, r.body);
    EXPECT_EQ(no_url.status, 400);
    EXPECT_EQ(no_url.body.value("error", ""), "edge has no API URL configured");
  }
  // The update route words its two errors differently, so it can't share the table above.
  auto update = call("POST", "/api/edges/nope/remote/update");
  EXPECT_EQ(update.status, 404);
  EXPECT_EQ(update.body.value("error", ""), "edge not found");
  update = call("POST", "/api/edges/edge-nourl/remote/update");
  EXPECT_EQ(update.status, 400);
  EXPECT_EQ(update.body.value("error", ""), "edge has no API URL");
  // Both refusals happen in the central itself; the stub has not been asked once.
  EXPECT_TRUE(stub_.requests().empty());
}

TEST_F(EdgeRemoteRoutes, BadBodiesAreRefusedBeforeTheEdgeIsLookedUp) {
  struct Case {
    const char* target;
    std::string body;
    const char* error_start;
  };
  // Most rows name an edge that doesn't exist, so a 400 and not a 404 proves that the body is
  // checked first. The backbone-config row needs a real edge, because that route looks the edge up
  // before it reads the body. An empty error_start accepts any message.
  const Case cases[] = {
      {"/api/edges/nope/remote/config", R"({"config":"a: [1,"})", "invalid YAML: "},
      {"/api/edges/nope/remote/config", R"({"config":"- a\n- b\n"})", "invalid YAML: the top level is not a mapping"},
      {"/api/edges/nope/remote/config", R"({"restart":true})", "Key: 'config' Error:"},
      {"/api/edges/nope/remote/config", "not json", "parsing JSON: "},
      {"/api/edges/nope/remote/peers", "not json", "parsing JSON: "},
      {"/api/edges/nope/remote/peers", R"({"peer_asn":"x"})", ""},
      {"/api/edges/edge-a/remote/backbone-config", R"({"host":"192.0.2.9"})", "Key: 'community' Error:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " " + c.body);
    // Sent as raw text, since a body such as "not json" can't be built as a Json value.
    auto a = api_.raw("POST", c.target, c.body);
    EXPECT_EQ(a.status, 400) << a.text;
    EXPECT_TRUE(a.body.value("error", "").starts_with(c.error_start)) << a.text;
  }
  EXPECT_TRUE(stub_.requests().empty());
}

TEST_F(EdgeRemoteRoutes, RelaysThroughTheRecordsAndKeepsSecretsOut) {
  // The stub's answers carry more than the central passes on, such as uptime here and
  // internal_note below. Relaying through a record of known fields is what drops them.
  stub_.on("GET", "/api/status",
           {.body = R"({"mode":"edge","name":"Edge A","location":"Lab","asn":65550,"peers_total":4,)"
                    R"("peers_established":3,"customers":2,"static_routes":1,"version":"v9","uptime":"1h"})"});
  stub_.on("GET", "/api/peers",
           {.body = R"([{"id":"p1","neighbor_ip":"192.0.2.1","peer_asn":64500,"peer_type":"customer",)"
                    R"("password":"pw-1","status":"established","internal_note":"x"}])"});
  stub_.on("GET", "/api/config",
           {.body = R"({"config":"edge:\n  central_secret: edge-secret-1\n","config_path":"/opt/cv-bgp/config.yaml",)"
                    R"("edge":"a","extra":true})"});
  stub_.on("POST", "/api/relink-central",
           {.body = R"({"status":"relinked","central":"192.0.2.254","re_added":false,"reset":true,"note":"n"})"});
  stub_.on("GET", "/api/backbone-health", {.body = R"({"configured":false,"message":"not configured"})"});
  stub_.on("POST", "/api/backbone-keygen", {.body = R"({"status":"generated","public_key":"ssh-ed25519 AAAA"})"});
  stub_.on("GET", "/api/backbone-config",
           {.body = R"({"configured":true,"host":"192.0.2.9","port":161,"community":"snmp-ro-7"})"});
  stub_.on("POST", "/api/backbone-config",
           {.body = R"({"status":"configured","host":"192.0.2.9","community":"snmp-ro-7","port":161})"});

  auto status = call("GET", "/api/edges/edge-a/remote/status");
  ASSERT_EQ(status.status, 200) << status.text;
  // Everything the edge sent is here except uptime, which the record doesn't have.
  EXPECT_EQ(status.body,
            base::Json::parse(R"({"mode":"edge","name":"Edge A","location":"Lab","asn":65550,"peers_total":4,)"
                              R"("peers_established":3,"customers":2,"static_routes":1,"version":"v9"})"));

  auto peers = call("GET", "/api/edges/edge-a/remote/peers");
  ASSERT_EQ(peers.status, 200) << peers.text;
  ASSERT_EQ(peers.body.size(), 1u);
  EXPECT_EQ(peers.body[0].value("neighbor_ip", ""), "192.0.2.1");
  EXPECT_EQ(peers.body[0].value("status", ""), "established");
  EXPECT_FALSE(peers.body[0].contains("internal_note"));
  // The edge's peer list holds the password, so it did reach the central and had to be taken out
  // there.
  EXPECT_EQ(peers.text.find("pw-1"), std::string::npos) << peers.text;

  // The console edits this text: its secrets are shown as placeholders.
  auto config = call("GET", "/api/edges/edge-a/remote/config");
  ASSERT_EQ(config.status, 200) << config.text;
  // The mask is in quotes because a bare asterisk would start a YAML alias, and the text must
  // still load when it is posted back.
  EXPECT_EQ(config.body, base::Json({{"config", "edge:\n  central_secret: \"********\"\n"},
                                     {"config_path", "/opt/cv-bgp/config.yaml"},
                                     {"edge", "a"}}));
  EXPECT_EQ(config.text.find("edge-secret-1"), std::string::npos) << config.text;

  auto relink = call("POST", "/api/edges/edge-a/remote/relink-central");
  ASSERT_EQ(relink.status, 200) << relink.text;
  EXPECT_EQ(relink.body.value("reset", false), true);
  EXPECT_EQ(call("GET", "/api/edges/edge-a/remote/backbone-health").body,
            base::Json({{"configured", false}, {"message", "not configured"}}));
  EXPECT_EQ(call("POST", "/api/edges/edge-a/remote/backbone-keygen").body.value("public_key", ""), "ssh-ed25519 AAAA");

  auto view = call("GET", "/api/edges/edge-a/remote/backbone-config");
  ASSERT_EQ(view.status, 200) << view.text;
  // The community string is replaced by a flag that only says whether one is set.
  EXPECT_EQ(view.body,
            base::Json({{"configured", true}, {"host", "192.0.2.9"}, {"port", 161}, {"community_set", true}}));
  // The edge answers with the community in its body, which must not be passed on, and the unknown
  // key "other" must not be sent to the edge.
  auto set = call("POST", "/api/edges/edge-a/remote/backbone-config",
                  base::Json{{"host", "192.0.2.9"}, {"port", 0}, {"community", "snmp-ro-7"}, {"other", 1}});
  ASSERT_EQ(set.status, 200) << set.text;
  EXPECT_EQ(set.text.find("snmp-ro-7"), std::string::npos) << set.text;
  auto sent = stub_.requests().back();
  EXPECT_EQ(base::parse_json(sent.body).value_or(base::Json()),
            base::Json({{"host", "192.0.2.9"}, {"port", 0}, {"community", "snmp-ro-7"}}));
  // The console sends an empty community to keep the edge's own.
  auto kept =
      call("POST", "/api/edges/edge-a/remote/backbone-config", base::Json{{"host", "192.0.2.9"}, {"community", ""}});
  ASSERT_EQ(kept.status, 200) << kept.text;
  // The request left the port out. The record fills in 0, so the edge receives the same three keys
  // each time.
  EXPECT_EQ(base::parse_json(stub_.requests().back().body).value_or(base::Json()),
            base::Json({{"host", "192.0.2.9"}, {"port", 0}, {"community", ""}}));

  // Looks back over all requests of this test, so a route that forgot the header shows up by its
  // target.
  for (const auto& r : stub_.requests()) EXPECT_EQ(r.header("X-Edge-Secret"), kEdgeSecret) << r.target;
  for (const auto& line : logs_.lines()) {
    EXPECT_EQ(line.find(kEdgeSecret), std::string::npos) << line;
    EXPECT_EQ(line.find("pw-1"), std::string::npos) << line;
  }
}

TEST_F(EdgeRemoteRoutes, PeerCallsReachTheEdgeAsRecordsAndAddresses) {
  stub_.on("POST", "/api/peers", {.status = 201, .body = R"({"status":"created"})"});
  // Registered to show the difference: if the central sent the colons unescaped, this answer would
  // match and the target check below would fail.
  stub_.on("POST", "/api/peers/2001:db8::1/enable", {.body = "{}"});  // never matched: the address is escaped
  stub_.on("POST", "/api/peers/2001%3Adb8%3A%3A1/enable", {.body = "{}"});
  stub_.on("POST", "/api/peers/192.0.2.1/disable", {.status = 404, .body = R"({"error":"neighbor not found"})"});
  stub_.on("DELETE", "/api/peers/192.0.2.1", {.body = "{}"});

  auto added = call("POST", "/api/edges/edge-a/remote/peers",
                    base::Json{{"neighbor_ip", "192.0.2.1"}, {"peer_asn", 64500}, {"password", "pw-1"}, {"junk", 1}});
  ASSERT_EQ(added.status, 201) << added.text;
  // The answer is the central's own wording; the edge's "created" isn't relayed, only its success.
  EXPECT_EQ(added.body, base::Json({{"status", "peer_added"}}));
  auto body = base::parse_json(stub_.requests().back().body).value_or(base::Json());
  // The password has to reach the edge, as the session needs it. It is kept out of answers and
  // logs, not out of this request.
  EXPECT_EQ(body.value("password", ""), "pw-1");
  EXPECT_FALSE(body.contains("junk"));
  // A field that the caller left out isn't sent as an empty list, so the edge can tell "not given"
  // from "none".
  EXPECT_FALSE(body.contains("auth_prefixes"));

  EXPECT_EQ(call("POST", "/api/edges/edge-a/remote/peers/2001:db8::1/enable").body,
            base::Json({{"status", "peer_enabled"}}));
  EXPECT_EQ(stub_.requests().back().target, "/api/peers/2001%3Adb8%3A%3A1/enable");
  EXPECT_EQ(call("DELETE", "/api/edges/edge-a/remote/peers/192.0.2.1").body, base::Json({{"status", "peer_removed"}}));
  auto refused = call("POST", "/api/edges/edge-a/remote/peers/192.0.2.1/disable");
  // The edge's 404 becomes a 502 with the edge's status and text quoted. A plain 404 would look as
  // if the central didn't know the edge.
  EXPECT_EQ(refused.status, 502);
  EXPECT_EQ(refused.body.value("error", ""), R"(edge returned 404: {"error":"neighbor not found"})");

  const auto before = stub_.requests().size();
  // The last address has %25, which decodes to a percent sign: an IPv6 address with a zone,
  // fe80::1%eth0, is refused as well.
  for (const char* ip : {"not-an-ip", "999.1.1.1", "example.com", "fe80::1%25eth0"}) {
    auto a = call("POST", std::string("/api/edges/edge-a/remote/peers/") + ip + "/enable");
    EXPECT_EQ(a.status, 400) << ip;
    EXPECT_TRUE(a.body.value("error", "").starts_with("invalid neighbor address: ")) << a.text;
  }
  // Refused addresses never become part of a path on the edge; the number of requests is
  // unchanged.
  EXPECT_EQ(stub_.requests().size(), before);
}

TEST_F(EdgeRemoteRoutes, ConfigurationPushAndRestart) {
  const base::Json yaml{{"config", "mode: edge\nserver:\n  asn: 65550\n"}};
  stub_.on("POST", "/api/config", {.body = R"({"status":"written"})"});
  stub_.on("POST", "/api/restart", {.status = 500, .body = R"({"error":"cannot restart"})"});

  auto pushed = call("POST", "/api/edges/edge-a/remote/config", yaml);
  EXPECT_EQ(pushed.body, base::Json({{"status", "config_pushed"}}));
  // Without the restart flag the push is a single request, so the configuration only lies on the
  // edge until a restart.
  EXPECT_EQ(stub_.count("POST", "/api/restart"), 0u);
  EXPECT_EQ(base::parse_json(stub_.requests().back().body).value_or(base::Json()),
            base::Json({{"config", "mode: edge\nserver:\n  asn: 65550\n"}}));

  base::Json with_restart = yaml;
  with_restart["restart"] = true;
  // The push succeeds and the restart after it fails. The whole call answers 502 although the new
  // configuration is already written, and the message says which step it was.
  auto half = call("POST", "/api/edges/edge-a/remote/config", with_restart);
  EXPECT_EQ(half.status, 502);
  EXPECT_EQ(half.body.value("error", ""), R"(restart failed: edge returned 500: {"error":"cannot restart"})");
  auto restart = call("POST", "/api/edges/edge-a/remote/restart");
  EXPECT_EQ(restart.status, 502);
  EXPECT_EQ(restart.body.value("error", ""), R"(restart failed: edge returned 500: {"error":"cannot restart"})");

  // A second on() for the same method and path takes the place of the first answer.
  stub_.on("POST", "/api/restart", {.body = R"({"status":"restarting"})"});
  EXPECT_EQ(call("POST", "/api/edges/edge-a/remote/config", with_restart).body,
            base::Json({{"status", "config_pushed_and_restarting"}}));
  EXPECT_EQ(call("POST", "/api/edges/edge-a/remote/restart").body, base::Json({{"status", "restart_sent"}}));

  // A text shown masked and posted back: the edge gets its own secret again,
  // read from its current file; one the file lacks is refused, nothing pushed.
  stub_.on("GET", "/api/config",
           {.body = R"({"config":"mode: edge\nedge:\n  central_secret: edge-secret-1\n","config_path":"/c.yaml"})"});
  auto masked =
      call("POST", "/api/edges/edge-a/remote/config",
           base::Json{{"config", "mode: edge\nserver:\n  asn: 65551\nedge:\n  central_secret: \"********\"\n"}});
  EXPECT_EQ(masked.body, base::Json({{"status", "config_pushed"}})) << masked.text;
  // The mask is gone and the edge's own secret is back, while the new asn 65551 from the posted
  // text is kept. Only masked values are filled in from the current file.
  EXPECT_EQ(base::parse_json(stub_.requests().back().body).value_or(base::Json()),
            base::Json({{"config", "mode: edge\nserver:\n  asn: 65551\nedge:\n  central_secret: edge-secret-1\n"}}));
  const auto pushes = stub_.count("POST", "/api/config");
  auto lacking = call("POST", "/api/edges/edge-a/remote/config",
                      base::Json{{"config", "mode: edge\nserver:\n  asn: 1\ntavrin:\n  api_key: \"********\"\n"}});
  // The edge's file has no tavrin key, so there is nothing to put in place of the mask. Sending
  // the mask on would write asterisks as the key.
  EXPECT_EQ(lacking.status, 400) << lacking.text;
  EXPECT_EQ(stub_.count("POST", "/api/config"), pushes);
  // An anchor would carry the restored secret to a key the edge shows.
  const auto reads = stub_.count("GET", "/api/config");
  // Once restored, the alias would make location equal to the secret, and location is shown openly
  // in the status answer.
  auto anchored = call("POST", "/api/edges/edge-a/remote/config",
                       base::Json{{"config", "mode: edge\nserver:\n  asn: 1\nedge:\n  central_secret: &s \"********\"\n"
                                             "  location: *s\n"}});
  EXPECT_EQ(anchored.status, 400) << anchored.text;
  EXPECT_EQ(anchored.body, base::Json({{"error", "a secret can't be anchored or aliased"}}));
  EXPECT_EQ(stub_.count("POST", "/api/config"), pushes);
  // The count of reads is unchanged too: the text is refused before the edge is asked for its
  // current file.
  EXPECT_EQ(stub_.count("GET", "/api/config"), reads);

  stub_.on("POST", "/api/config", {.status = 400, .body = R"({"error":"config missing 'server' field"})"});
  // The push fails first, so the message begins with "push config" even though a restart was asked
  // for.
  auto refused = call("POST", "/api/edges/edge-a/remote/config", with_restart);
  EXPECT_EQ(refused.status, 502);
  EXPECT_EQ(refused.body.value("error", ""), R"(push config: edge returned 400: {"error":"config missing 'server' field"})");
}

TEST_F(EdgeRemoteRoutes, AStoppedEdgeIsUnreachable) {
  // A port of the case's own on an address of its own: nothing listens there.
  const test::CaseLoopback loop{test::LoopbackNet::kApiEdgeRemoteRoutes};
  add_edge("edge-down", fmt::format("http://{}:{}", loop.address(1), loop.port(0)), kEdgeSecret);
  // Each route puts its own words in front of the same transport error, and backbone-health adds
  // none. The prefix is all that is compared, since the rest depends on the system's error text.
  for (auto [method, tail, prefix] : {std::tuple{"POST", "/restart", "restart failed: request failed: "},
                                      std::tuple{"GET", "/status", "edge unreachable: request failed: "},
                                      std::tuple{"POST", "/relink-central", "relink failed: request failed: "},
                                      std::tuple{"GET", "/backbone-health", "request failed: "}}) {
    auto a = call(method, std::string("/api/edges/edge-down/remote") + tail);
    EXPECT_EQ(a.status, 502) << tail;
    EXPECT_TRUE(a.body.value("error", "").starts_with(prefix)) << a.text;
  }
}

TEST_F(EdgeRemoteRoutes, APeerAddressHeldOnEitherSideIsAConflict) {
  const base::Json body{{"neighbor_ip", "192.0.2.7"}, {"peer_asn", 64500}, {"peer_type", "customer"}};
  stub_.on("POST", "/api/peers",
           {.status = 409, .body = R"({"error":"neighbor address 192.0.2.7 is held by local router MX1"})"});
  auto held = call("POST", "/api/edges/edge-a/remote/peers", body);
  // A conflict is the one refusal here that keeps its status, so the caller can tell an address in
  // use from a broken edge. The message is taken out of the edge's JSON and not quoted whole.
  EXPECT_EQ(held.status, 409) << held.text;
  EXPECT_EQ(held.body.value("error", ""), "edge refused the peer: neighbor address 192.0.2.7 is held by local router MX1");
  stub_.on("POST", "/api/peers", {.status = 500, .body = R"({"error":"provisioning failed"})"});
  // Any other failure of the edge is a 502 again, with the same body posted.
  EXPECT_EQ(call("POST", "/api/edges/edge-a/remote/peers", body).status, 502);
  const auto sent = stub_.requests().size();

  // What the central knows itself never reaches the edge.
  const auto own = api_.admin().bgp().router_id();
  // With an empty router id the request below would carry no address and would test a different
  // refusal.
  ASSERT_FALSE(own.empty());
  auto central = call("POST", "/api/edges/edge-a/remote/peers", base::Json{{"neighbor_ip", own}});
  EXPECT_EQ(central.status, 409) << central.text;
  EXPECT_EQ(central.body.value("error", ""),
            "neighbor address " + own + " is held by the central route reflector");
  auto nobody = call("POST", "/api/edges/edge-a/remote/peers", base::Json{{"neighbor_ip", "255.255.255.255"}});
  // The limited broadcast address parses as IPv4 but can't be a neighbor, so it is a bad request
  // and not a conflict.
  EXPECT_EQ(nobody.status, 400) << nobody.text;
  EXPECT_EQ(stub_.requests().size(), sent);
}

TEST_F(EdgeRemoteRoutes, AnEmptySecretSendsNoHeader) {
  stub_.on("GET", "/api/status", {.status = 401, .body = R"({"error":"invalid secret"})"});
  auto a = call("GET", "/api/edges/edge-open/remote/status");
  EXPECT_EQ(a.status, 502);
  EXPECT_EQ(a.body.value("error", ""), R"(edge unreachable: edge returned 401: {"error":"invalid secret"})");
  ASSERT_EQ(stub_.requests().size(), 1u);
  // An edge without a secret gets no header value from the central; whether to accept that is the
  // edge's decision, here a 401, which comes back as a 502.
  EXPECT_EQ(stub_.requests()[0].header("X-Edge-Secret"), "");
}

TEST_F(EdgeRemoteRoutes, UpdateNamesTheListeningAddressAndTheBinaryDigest) {
  stub_.on("POST", "/api/update", {.body = R"({"status":"updated","bytes":12})"});
  // The binary isn't written yet. The central reads it before it contacts the edge, so the edge
  // gets no order to update to something that can't be fetched.
  auto missing = call("POST", "/api/edges/edge-a/remote/update");
  EXPECT_EQ(missing.status, 500);
  EXPECT_EQ(missing.body.value("error", ""), "cannot read binary");
  EXPECT_TRUE(stub_.requests().empty());

  // Two literals, because E is a hex digit: written as one, the escape would go on as \x7fE.
  const std::string binary = "\x7f" "ELF new build";
  // The temporary stream is closed at the end of this statement, so the whole file is on disk
  // before the request below makes the central read it.
  std::ofstream(binary_path(), std::ios::binary) << binary;
  // Sent without the fixture's call() in order to choose the Host header, so the admin header has
  // to be given by hand.
  auto r = test::http_request(api_.port(), "POST", "/api/edges/edge-a/remote/update",
                              {{"X-Test-Admin", "yes"}, {"Host", "central.example:8443"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(base::Json::parse(r->body), base::Json({{"status", "update_sent"}}));
  ASSERT_EQ(stub_.requests().size(), 1u);
  // Where this daemon listens, whatever the request's Host said.
  const auto own_url = fmt::format("http://127.0.0.1:{}/update/binary", api_.port());
  // The digest is computed from the file's bytes, which lets the edge check what it downloads
  // against what the central had.
  EXPECT_EQ(base::parse_json(stub_.requests()[0].body).value_or(base::Json()),
            base::Json({{"binary_url", own_url}, {"sha256", crypto::sha256_hex(binary)}}));

  // If the URL were built from Host, a caller could point the edge at another server for its
  // binary. Strange, foreign and empty hosts all leave it unchanged.
  for (const char* host : {"evil.example/x?", "evil.example:80", ""}) {
    SCOPED_TRACE(host);
    r = test::http_request(api_.port(), "POST", "/api/edges/edge-a/remote/update",
                           {{"X-Test-Admin", "yes"}, {"Host", host}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(base::parse_json(stub_.requests().back().body).value_or(base::Json()).value("binary_url", ""), own_url);
  }

  stub_.on("POST", "/api/update", {.status = 500, .body = R"({"error":"checksum mismatch"})"});
  auto failed = call("POST", "/api/edges/edge-a/remote/update");
  // An update that the edge rejects is reported as a failure, with its reason, and not as
  // "update_sent".
  EXPECT_EQ(failed.status, 502);
  EXPECT_EQ(failed.body.value("error", ""), R"(edge returned 500: {"error":"checksum mismatch"})");
}

}  // namespace
}  // namespace cvbgp::api::testing
