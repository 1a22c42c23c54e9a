// The control-plane client against a stub control plane: the requests it
// sends and how each kind of answer comes back.
#include "controlplane/client.hpp"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "support/http_stub.hpp"

namespace cvbgp::controlplane {
namespace {

// Holds the stub server that the tests script and inspect. The helper builds a new client for each
// call, so no client state carries over from one request to the next.
class ControlPlaneClientTest : public ::testing::Test {
 protected:
  // The base is a parameter because some tests need one that is empty or that nobody answers on.
  Client client(std::string base, std::string secret = "s3cret") {
    return Client({.base_url = std::move(base), .secret = std::move(secret)}, std::make_shared<http::CurlClient>());
  }
  base::Context ctx() { return base::Context::background(); }
  test::HttpStub stub_;
};

TEST_F(ControlPlaneClientTest, VersionRequestAndHeaders) {
  stub_.on("GET", "/bgp/control-plane/ams/version", {.body = R"({"success": true, "data": {"version": "v7"}})"});
  // The second turn has an empty secret, to tell a header sent with no value from a header left
  // out.
  for (std::string secret : {"s3cret", ""}) {
    SCOPED_TRACE(secret);
    auto v = client(stub_.url("//"), secret).version(ctx(), "ams");
    ASSERT_TRUE(v) << v.error().message();
    EXPECT_EQ(*v, "v7");
    // The stub keeps the requests of both turns, so the last one is the request just made.
    const auto sent = stub_.requests().back();
    EXPECT_EQ(sent.target, "/bgp/control-plane/ams/version") << "one slash after the base";
    // Stays false when the header is missing, even in the turn where the secret is empty. Looking
    // at the raw name and value pairs keeps absent and empty apart.
    bool has_secret = false;
    for (const auto& [name, value] : sent.headers)
      if (name == "X-BGP-Secret" || name == "x-bgp-secret") has_secret = value == secret;
    EXPECT_TRUE(has_secret) << "the secret header is sent, also when empty";
    EXPECT_EQ(sent.header("Accept"), "application/json");
  }
  // A successful answer without a version gives an empty string, not an error. The syncer tests
  // use the same empty answer to show that such a POP is fetched on every pass.
  stub_.on("GET", "/bgp/control-plane/fra/version", {.body = R"({"success": true, "data": {}})"});
  EXPECT_EQ(client(stub_.url()).version(ctx(), "fra").value(), "");
}

TEST_F(ControlPlaneClientTest, FailedAnswers) {
  // The error is compared as a prefix, because the bad JSON messages go on with details of the
  // parse failure.
  struct Case {
    test::HttpStub::Answer answer;
    std::string error;
  };
  const std::string path = "/bgp/control-plane/P/version";
  // The error text comes from data.error if there is one, otherwise from the HTTP status. A 500
  // fails even though its body claims success, and a body that isn't JSON, or has "success" as a
  // string, is reported as bad JSON together with the status.
  const Case cases[] = {
      {{.body = R"({"success": false, "data": {"error": "E"}})"}, "control-plane GET " + path + ": E"},
      {{.body = R"({"success": false})"}, "control-plane GET " + path + ": HTTP 200"},
      {{.status = 500, .body = R"({"success": true, "data": {"version": "v1"}})"},
       "control-plane GET " + path + ": HTTP 500"},
      {{.status = 403, .body = R"({"success": false, "data": {"code": "auth", "error": "bad secret"}})"},
       "control-plane GET " + path + ": bad secret"},
      {{.status = 503, .body = "<html>down</html>"}, "control-plane GET " + path + ": bad JSON (HTTP 503): "},
      {{.body = R"({"success": "yes"})"}, "control-plane GET " + path + ": bad JSON (HTTP 200): "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer.body);
    // The same path is scripted again in each turn, so the loop relies on the new answer replacing
    // the previous one.
    stub_.on("GET", path, c.answer);
    auto v = client(stub_.url()).version(ctx(), "P");
    ASSERT_FALSE(v);
    EXPECT_TRUE(v.error().message().starts_with(c.error)) << v.error().message();
  }
}

TEST_F(ControlPlaneClientTest, NothingSentWithoutABase) {
  auto v = client("").version(ctx(), "ams");
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message(), "control-plane: BaseURL not configured");
  // The refusal has to come before any network traffic, which the stub's empty request list shows.
  EXPECT_TRUE(stub_.requests().empty());
}

TEST_F(ControlPlaneClientTest, TransportFailureNamesThePath) {
  // Port 1 on the loopback address is expected to have no listener, so the connection itself fails
  // and no HTTP status exists to report.
  auto v = client("http://127.0.0.1:1").version(ctx(), "ams");
  ASSERT_FALSE(v);
  EXPECT_TRUE(v.error().message().starts_with("control-plane GET /bgp/control-plane/ams/version: "))
      << v.error().message();
}

TEST_F(ControlPlaneClientTest, OversizedAnswerFails) {
  // The text is well-formed JSON with a version of 34,603,008 characters (33 * 1024 * 1024), so
  // its size is the one thing that can make the request fail.
  std::string body = R"({"success": true, "data": {"version": ")" + std::string(33 * 1024 * 1024, 'x') + "\"}}";
  stub_.on("GET", "/bgp/control-plane/ams/version", {.body = body});
  auto v = client(stub_.url()).version(ctx(), "ams");
  ASSERT_FALSE(v);
  EXPECT_TRUE(v.error().message().starts_with("control-plane GET /bgp/control-plane/ams/version: "));
}

TEST_F(ControlPlaneClientTest, PopStaysOnePathSegment) {
  // Unescaped, the slash would split the POP into two segments, "?" would begin a query and "#" a
  // fragment. Expected are %2F, %20, %3F and %23, so the whole name stays ahead of "/version".
  for (const auto& [pop, path] : {std::pair{"a/b", "/bgp/control-plane/a%2Fb"}, {"a b", "/bgp/control-plane/a%20b"},
                                  std::pair{"x?y#z", "/bgp/control-plane/x%3Fy%23z"}}) {
    SCOPED_TRACE(pop);
    stub_.on("GET", std::string(path) + "/version", {.body = R"({"success": true, "data": {"version": "1"}})"});
    ASSERT_TRUE(client(stub_.url()).version(ctx(), pop));
    // The target is compared as it was sent, still escaped, since a decoded path would look the
    // same with or without the escaping.
    EXPECT_EQ(stub_.requests().back().target, std::string(path) + "/version");
  }
}

TEST_F(ControlPlaneClientTest, FetchTakesTheDocument) {
  // The JSON keys are in camel case and the fields they fill in snake case, for example
  // waveFallback 90 arrives as wave_fallback. localRouter is left out on purpose to cover an
  // optional record.
  stub_.on("GET", "/bgp/control-plane/ams", {.body = R"({"success": true, "data": {
    "pop": {"code": "AMS", "name": "Amsterdam", "rrEnabled": true},
    "rrMesh": [{"code": "fra", "endpoint": "10.0.0.2", "routerHost": "mx1.fra"}],
    "policy": {"localPref": {"wave": 250, "waveFallback": 90, "customer": 300}, "exportTables": ["full"]},
    "neighbors": [{"asn": "64500"}],
    "waves": [{"code": "W1", "local": {"pop": "ams"}, "remote": {"pop": "fra"}}],
    "version": "v2", "generatedAt": "2026-01-01T00:00:00Z"}})"});
  auto doc = client(stub_.url()).fetch(ctx(), "ams");
  ASSERT_TRUE(doc) << doc.error().message();
  EXPECT_EQ(doc->pop.code, "AMS");
  EXPECT_TRUE(doc->pop.rr_enabled);
  ASSERT_EQ(doc->rr_mesh.size(), 1u);
  EXPECT_EQ(doc->rr_mesh[0].router_host, "mx1.fra");
  EXPECT_EQ(doc->policy.local_pref.wave, 250u);
  EXPECT_EQ(doc->policy.local_pref.wave_fallback, 90u);
  EXPECT_EQ(doc->neighbors.size(), 1u);
  ASSERT_EQ(doc->waves.size(), 1u);
  EXPECT_EQ(doc->waves[0].remote.pop, "fra");
  EXPECT_EQ(doc->version, "v2");
  EXPECT_EQ(doc->generated_at, "2026-01-01T00:00:00Z");
  EXPECT_EQ(doc->local_router.host, "") << "absent: an empty record";
}

TEST_F(ControlPlaneClientTest, FetchWithoutPopIsTheEmptyDocumentError) {
  // The answer reports success and even has a neighbour and a version, but without "pop" it counts
  // as empty. The error quotes the POP that was asked for, as the document has no code of its own.
  stub_.on("GET", "/bgp/control-plane/ams",
           {.body = R"({"success": true, "data": {"neighbors": [{"asn": "64500"}], "version": "v1"}})"});
  auto doc = client(stub_.url()).fetch(ctx(), "ams");
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().message(), R"(control-plane: empty document for "ams")");
}

}  // namespace
}  // namespace cvbgp::controlplane
