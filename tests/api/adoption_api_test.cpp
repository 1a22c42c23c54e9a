// The adoption token routes against the running central: creation with
// every key, the refusals, and a listing that never shows a credential.
#include <chrono>
#include <regex>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/chrono_literals.hpp"
#include "base/json.hpp"
#include "base/time.hpp"
#include "crypto/file_digest.hpp"
#include "support/daemon.hpp"
#include "support/loopback.hpp"
#include "support/signed_in_central.hpp"
#include "support/ws_test_client.hpp"

namespace cvbgp::test {
namespace {

// Tests the adoption routes of a central that runs as its own process, over HTTP as a client sees
// them. The fixture starts a signed-in central on a fresh directory for each of its tests and
// stops it afterwards. Requests made through central_.call carry the session, while http_request
// is used where the exact body matters or where no session may be sent. A created token is
// followed from the answer to the listing and the process output, and in the last test on to the
// script, the binary, the confirmation and the websocket event. That last test starts its own
// central, because it needs a different launcher.
class AdoptionApi : public ::testing::Test {
 protected:
  void SetUp() override {
    central_.start(dir_, {.router_id = CaseLoopback(LoopbackNet::kApiAdoptionApi).address(1)});
    // A fatal assertion inside a called function ends only that function, so a failure recorded by
    // start has to be checked for here before the test body may run.
    ASSERT_FALSE(HasFatalFailure());
  }
  void TearDown() override { central_.stop(); }

  // Declared before central_, so it is destroyed after it and the directory outlives the process
  // that works in it.
  TempDir dir_;
  SignedInCentral central_;
};

TEST_F(AdoptionApi, CreationAnswersEveryKeyAndTheListHidesTheCredentials) {
  // Taken before the request, so it is a lower bound for the creation second that the edge id
  // carries.
  const auto before = base::unix_seconds(base::now());
  auto created = central_.call(
      "POST", "/api/adopt",
      base::Json{
          {"name", "Amsterdam 1"}, {"short_name", "Ams1"}, {"location", "Science Park"}, {"allocations", {"x"}}});
  ASSERT_EQ(created.status, 201) << created.text;
  const auto& b = created.body;
  const auto token = b.value("token", "");
  const auto secret = b.value("secret", "");
  EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{32}"))) << token;
  EXPECT_TRUE(std::regex_match(secret, std::regex("[0-9a-f]{48}"))) << secret;
  // The short name as written, not lower-cased.
  std::smatch m;
  const auto edge_id = b.value("edge_id", "");
  // The match results hold iterators into edge_id, so the string has to be a named variable that
  // lives as long as m is read.
  ASSERT_TRUE(std::regex_match(edge_id, m, std::regex("edge-Ams1-([0-9]+)"))) << edge_id;
  EXPECT_GE(std::stoll(m[1]), before);
  auto expires = base::parse_rfc3339(b.value("expires_at", ""));
  ASSERT_TRUE(expires) << b.dump();
  // The token lasts one hour from the second in its edge id. Differences from 3599 to 3601 pass,
  // which allows for rounding to whole seconds.
  EXPECT_NEAR(static_cast<double>(base::unix_seconds(*expires) - std::stoll(m[1])), 3600.0, 1.0);
  const auto url = fmt::format("http://127.0.0.1/adopt/{}", token);
  EXPECT_EQ(b.value("adopt_url", ""), url);
  EXPECT_EQ(b.value("one_liner", ""), fmt::format("curl -sfL {} | bash", url));
  // The six keys are token, secret, edge_id, expires_at, adopt_url and one_liner; the count makes
  // an additional key fail.
  EXPECT_EQ(b.size(), 6u) << b.dump();

  auto list = central_.call("GET", "/api/adopt");
  ASSERT_EQ(list.status, 200) << list.text;
  ASSERT_EQ(list.body.size(), 1u) << list.text;
  const auto& entry = list.body[0];
  EXPECT_FALSE(entry.contains("secret"));
  EXPECT_EQ(entry.value("token", ""), token.substr(0, 8) + "...");
  EXPECT_EQ(entry.value("edge_id", ""), edge_id);
  EXPECT_EQ(entry.value("location", ""), "Science Park");
  // The default is the opposite of the expected value, so an entry without the key fails too.
  EXPECT_EQ(entry.value("used", true), false);
  // Searches the raw text, so the full token or secret fails the test under whatever key it might
  // appear.
  EXPECT_EQ(list.text.find(token), std::string::npos);
  EXPECT_EQ(list.text.find(secret), std::string::npos);

  // The output comes from another process, so the line is awaited first. Without the wait, the two
  // searches for absent credentials could pass on output that had not arrived yet.
  ASSERT_TRUE(central_.process().wait_for_output("Adoption token created", kLineWait));
  const auto log = central_.process().out() + central_.process().err();
  EXPECT_NE(log.find(token.substr(0, 8) + "..."), std::string::npos);
  EXPECT_EQ(log.find(token), std::string::npos);
  EXPECT_EQ(log.find(secret), std::string::npos);

  // Two tokens for one POP make two edge ids.
  auto again = central_.call("POST", "/api/adopt", base::Json{{"name", "Amsterdam 1"}, {"short_name", "Ams1"}});
  ASSERT_EQ(again.status, 201) << again.text;
  // Both requests can fall within one second, so the clock's second alone would not keep the ids
  // apart.
  EXPECT_NE(again.body.value("edge_id", ""), edge_id);
}

TEST_F(AdoptionApi, RefusesBodiesThatDoNotBindAndShortNamesThatAreNoPlainWord) {
  // The shell word's literal uses the delimiter j because its text contains a parenthesis followed
  // by a quote, which would end a plain raw string early.
  const struct {
    const char* what;
    std::string body;
  } cases[] = {
      {"no short name", R"({"name":"Amsterdam"})"},
      {"empty short name", R"({"name":"Amsterdam","short_name":""})"},
      {"no name", R"({"short_name":"AMS1"})"},
      {"a slash", R"({"name":"Amsterdam","short_name":"AMS/1"})"},
      {"a space", R"({"name":"Amsterdam","short_name":"AMS 1"})"},
      {"a shell word", R"j({"name":"Amsterdam","short_name":"$(id)"})j"},
      {"the folder itself", R"({"name":"Amsterdam","short_name":"."})"},
      {"the parent folder", R"({"name":"Amsterdam","short_name":".."})"},
      {"not JSON", "{"},
      {"allocations not a list", R"({"name":"A","short_name":"AMS1","allocations":"x"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Sent as raw text because one body is not JSON at all. The cookie is needed so that the
    // answer judges the body and is not the guard's 401.
    auto r = http_request(central_.admin_port(), "POST", "/api/adopt",
                          {{"Cookie", central_.cookie()}, {"Content-Type", "application/json"}}, c.body);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << r->body;
    // Parsing with exceptions off turns an answer that is not JSON into a discarded value without
    // keys, so it fails this check instead of throwing.
    EXPECT_TRUE(base::Json::parse(r->body, nullptr, false).contains("error")) << r->body;
  }
  // None of the refused bodies may leave a token behind.
  EXPECT_EQ(central_.call("GET", "/api/adopt").body, base::Json::array());
  // Behind the API guard.
  auto anonymous = http_request(central_.admin_port(), "GET", "/api/adopt");
  ASSERT_TRUE(anonymous);
  EXPECT_EQ(anonymous->status, 401);
}

// With its own executable as /opt/cv-bgp/cv-bgp, in a private /opt.
TEST(AdoptionDaemon, ServesTheScriptAndResumableDownloadsOfItsExecutableAndAnnouncesTheEdge) {
  if (auto why = private_opt_unavailable(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  SignedInCentral central;
  // The adopting host is record data: no test listens there.
  const CaseLoopback loop(LoopbackNet::kApiAdoptionApi);
  const std::string edge_ip = loop.address(2);
  central.start(dir, {.router_id = loop.address(1), .launcher = private_opt_with_executable_launcher()});
  ASSERT_FALSE(HasFatalFailure());
  auto created = central.call("POST", "/api/adopt", base::Json{{"name", "Amsterdam 1"}, {"short_name", "AMS1"}});
  ASSERT_EQ(created.status, 201) << created.text;
  const auto token = created.body.value("token", "");

  auto script = http_request(central.admin_port(), "GET", "/adopt/" + token);
  ASSERT_TRUE(script);
  EXPECT_EQ(script->status, 200);
  EXPECT_EQ(script->header("content-type"), "text/plain");
  EXPECT_TRUE(script->body.starts_with("#!/bin/bash\n")) << script->body.substr(0, 200);

  auto digest = crypto::FileDigests().sha256_hex(daemon_path());
  ASSERT_TRUE(digest);
  // Both ends of a byte range are inclusive, so 0-3 asks for four bytes.
  auto head = http_request(central.admin_port(), "GET", "/adopt/" + token + "/binary", {{"Range", "bytes=0-3"}});
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 206);
  // The literal is split because E is a hexadecimal digit and would otherwise be read as part of
  // the \x7f escape.
  EXPECT_EQ(head->body, "\x7f" "ELF");
  // The digest is that of the whole executable although only four bytes were sent, so a resuming
  // client can check the assembled file.
  EXPECT_EQ(head->header("x-checksum-sha256"), *digest);

  // The confirmation's event shows the edge without its secret, as the answer does.
  WsTestClient ws(central.admin_port(), {{"Cookie", central.cookie()}});
  // The socket is open before the confirmation is posted, so the event cannot be sent before
  // anyone listens.
  ASSERT_TRUE(ws.open()) << ws.handshake_error();
  // No cookie is sent: the token in the path is what admits the adopting host.
  auto confirmed = http_request(central.admin_port(), "POST", "/adopt/" + token + "/confirm",
                                {{"Content-Type", "application/json"}}, fmt::format(R"({{"ip":"{}"}})", edge_ip));
  ASSERT_TRUE(confirmed);
  ASSERT_EQ(confirmed->status, 200) << confirmed->body;
  EXPECT_EQ(confirmed->body.find(created.body.value("secret", "")), std::string::npos);
  auto event = ws.wait_for(
      "edge.adopted", [&](const base::Json& m) { return m["data"]["id"] == created.body["edge_id"]; }, 10s);
  ASSERT_TRUE(event);
  EXPECT_FALSE((*event)["data"].contains("api_secret")) << event->dump();
  EXPECT_EQ((*event)["data"].value("api_url", ""), fmt::format("http://{}:8081", edge_ip));

  // Each pair is a target and its exact refusal. The script route answers in shell, with a line
  // that prints the error and exits with 1, and the binary route in plain text.
  for (const auto& [target, body] : {std::pair{std::string("/adopt/") + std::string(32, '0'),
                                               std::string("echo 'Error: Invalid or expired adoption token'; exit 1")},
                                     std::pair{std::string("/adopt/") + std::string(32, '0') + "/binary",
                                               std::string("invalid token")}}) {
    auto refused = http_request(central.admin_port(), "GET", target);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 404);
    EXPECT_EQ(refused->body, body);
  }
  central.stop();
}

}  // namespace
}  // namespace cvbgp::test
