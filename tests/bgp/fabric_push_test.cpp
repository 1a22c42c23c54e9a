// Pushes against local HTTP stubs standing in for edge APIs.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "bgp/fabric_push.hpp"
#include "support/http_stub.hpp"
#include "support/log_capture.hpp"

namespace cvbgp::bgp {
namespace {
using namespace std::chrono_literals;

FabricPush push_to(const test::HttpStub& stub, std::string edge, std::string secret) {
  return {.edge = std::move(edge),
          .api_url = stub.url(),
          .api_secret = std::move(secret),
          .config = {.fabric_id = "f1", .accept_communities = {"65550:1:331"}, .wave_local_pref = 200}};
}

TEST(FabricPush, PostsTheRecordWithTheSecretHeader) {
  test::LogCapture logs;
  test::HttpStub stub;
  stub.on("POST", "/api/fabric-config", {.status = 200, .body = R"({"status":"ok"})"});
  http::CurlClient client;
  send_fabric_config(client, push_to(stub, "abc", "top-secret"));

  auto got = stub.requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].header("X-Edge-Secret"), "top-secret");
  EXPECT_EQ(got[0].header("Content-Type"), "application/json");
  EXPECT_EQ(got[0].body,
            R"({"fabric_id":"f1","accept_communities":["65550:1:331"],"is_standalone":false,"wave_local_pref":200})");
  auto ok = logs.with_message("Fabric config pushed to edge");
  ASSERT_EQ(ok.size(), 1u);
  EXPECT_EQ(ok[0]["edge"], "abc");
  EXPECT_EQ(ok[0]["standalone"], false);
  EXPECT_FALSE(logs.contains("top-secret"));
}

TEST(FabricPush, NoSecretNoHeaderAndTrailingSlashJoinsCleanly) {
  test::HttpStub stub;
  stub.on("POST", "/api/fabric-config", {.status = 204});
  http::CurlClient client;
  auto push = push_to(stub, "abc", "");
  push.api_url += "/";
  send_fabric_config(client, push);
  auto got = stub.requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].target, "/api/fabric-config");
  EXPECT_EQ(got[0].header("X-Edge-Secret"), "");
}

TEST(FabricPush, FailuresAreLoggedByKind) {
  test::LogCapture logs;
  test::HttpStub rejecting;
  rejecting.on("POST", "/api/fabric-config", {.status = 401, .body = R"({"error":"unauthorized"})"});
  http::CurlClient client;
  send_fabric_config(client, push_to(rejecting, "lax", "wrong-secret"));
  auto rejected = logs.with_message("Edge rejected fabric config");
  ASSERT_EQ(rejected.size(), 1u);
  EXPECT_EQ(rejected[0]["status"], 401);
  EXPECT_EQ(rejected[0]["edge"], "lax");
  EXPECT_EQ(rejected[0]["level"], "error");

  // A port nobody listens on: the stub is gone once its scope ends.
  std::string dead_url;
  {
    test::HttpStub gone;
    dead_url = gone.url();
  }
  send_fabric_config(client, {.edge = "dead", .api_url = dead_url, .api_secret = "s"});
  auto unreachable = logs.with_message("Edge unreachable for fabric push");
  ASSERT_EQ(unreachable.size(), 1u);
  EXPECT_EQ(unreachable[0]["level"], "warn");

  for (const char* url : {"ftp://edge", "edge:8081", "http://", "http:///x", "http://edge /x"})
    send_fabric_config(client, {.edge = "bad", .api_url = url, .api_secret = "s"});
  EXPECT_EQ(logs.with_message("Failed to create fabric push request").size(), 5u);
  EXPECT_FALSE(logs.contains("wrong-secret"));
}

TEST(FabricPush, OneEdgeFailingLeavesTheOthersPushed) {
  test::LogCapture logs;
  test::HttpStub a, b;
  a.on("POST", "/api/fabric-config", {.status = 401});
  b.on("POST", "/api/fabric-config", {.status = 200});
  auto client = std::make_shared<http::CurlClient>();
  {
    base::WorkerPool pool(2);
    start_fabric_pushes(pool, client, {push_to(a, "a", "s"), push_to(b, "b", "s")});
    for (int i = 0; i < 200 && (a.requests().empty() || b.requests().empty()); ++i) std::this_thread::sleep_for(25ms);
    EXPECT_EQ(a.count("POST", "/api/fabric-config"), 1u);
    EXPECT_EQ(b.count("POST", "/api/fabric-config"), 1u);
    pool.stop();
    pool.join();
  }
  EXPECT_EQ(logs.with_message("Edge rejected fabric config").size(), 1u);
}

}  // namespace
}  // namespace cvbgp::bgp
