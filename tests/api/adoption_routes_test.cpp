// Adoption inside the admin server, on a clock the test sets: the state
// file's `adoptions` section, the tokens a restart brings back, and the
// three public routes an adopting host calls with its token.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "api/adoption/install_script.hpp"
#include "api/server.hpp"
#include "base/chrono_literals.hpp"
#include "base/json.hpp"
#include "bgp/server.hpp"
#include "support/http_test_client.hpp"
#include "support/log_capture.hpp"
#include "support/loopback.hpp"
#include "support/manual_clock.hpp"
#include "support/running_admin_server.hpp"
#include "support/scratch_dir.hpp"

namespace cvbgp::api {
namespace {

// Runs the admin server inside the test process on a manual clock that starts at this instant, so
// a token expires when the test moves the clock and not by waiting. Tokens are put straight into
// the server's adoption store, without the creation route. The tests then call the public routes
// over loopback and compare the answer with what is left in the store, the edge list, the captured
// log and state.json. The restart test builds two servers one after the other on the same
// directory and clock, with the state file as their only link.
const base::Time kMade = base::Time(std::chrono::seconds(1'900'000'000));

// Builds a token that expires one hour after made. Everything but the text, the creation time and
// the used flag is fixed, so calling it again gives an equal record to compare with. All tokens
// share one edge id. The quotes in the name show how it is carried into the script and the edge.
AdoptionToken routes_test_token(std::string text, base::Time made, bool used = false) {
  return AdoptionToken{.token = std::move(text),
                       .edge_id = "edge-Ams1-1900000000",
                       .name = "Amsterdam \"1\"",
                       .short_name = "Ams1",
                       .location = "Science Park",
                       .secret = std::string(48, 'c'),
                       .created_at = made,
                       .expires_at = made + 1h,
                       .used = used};
}

// Reads the file afresh on each call. A file that is missing or not JSON gives a discarded value
// instead of an exception.
base::Json routes_test_state(const test::ScratchDir& dir) {
  std::ifstream in(dir / "state.json");
  std::stringstream s;
  s << in.rdbuf();
  return base::Json::parse(s.str(), nullptr, false);
}

TEST(AdoptionState, ARestartKeepsUsedExpiredAndLiveTokens) {
  test::ScratchDir dir;
  // Declared outside the inner block, so it outlives both servers and the second one goes on from
  // the first one's time.
  test::ManualClock clock(kMade);  // shared by the server and the test
  const std::string live(32, 'a'), used(32, 'b'), expired(32, 'e');
  {
    // The block ends this server before the second one opens the same directory. Neither needs a
    // port until the routes are called.
    test::RunningAdminServer admin(dir.path(), {.listen = false, .clock = &clock});
    admin.server().state_file().save();
    // No tokens: no section.
    EXPECT_FALSE(routes_test_state(dir).contains("adoptions"));
    auto& store = admin.server().stores().adoptions;
    store.create(routes_test_token(live, kMade));
    store.create(routes_test_token(used, kMade, true));
    // Made two hours before kMade, so it had already expired one hour before the first server
    // started.
    store.create(routes_test_token(expired, kMade - 2h));
    admin.server().state_file().save();
    const auto section = routes_test_state(dir)["adoptions"];
    ASSERT_EQ(section.size(), 3u) << section.dump();
    // The state file keeps the full secret, which a confirmation after a restart still needs. All
    // three tokens carry the same one, so the order of the section does not matter here.
    EXPECT_EQ(section[0].value("secret", ""), std::string(48, 'c'));
  }
  // Half of the live token's hour passes, so it is still valid when the second server reads it.
  clock.advance(30min);
  // Capturing starts before the server is built, because the restore message is logged while it
  // starts.
  test::LogCapture logs;
  test::RunningAdminServer admin(dir.path(), {.listen = false, .clock = &clock});
  const auto restored = logs.with_message("Adoption tokens restored");
  ASSERT_EQ(restored.size(), 1u);
  EXPECT_EQ(restored[0].value("tokens", 0), 3);
  auto& store = admin.server().stores().adoptions;
  // The list holds all three records whatever their state, while get below returns only the one
  // that can still be used.
  EXPECT_EQ(store.list().size(), 3u);
  ASSERT_TRUE(store.get(live));
  // Compares the whole record, so a field that is lost or altered on the way through the file
  // fails the test.
  EXPECT_EQ(*store.get(live), routes_test_token(live, kMade));
  EXPECT_FALSE(store.get(used));
  EXPECT_FALSE(store.get(expired));
  admin.start_listening();
  for (const auto& [token, status] : {std::pair{live, 200}, std::pair{used, 404}, std::pair{expired, 404}}) {
    auto script = test::http_request(admin.port(), "GET", "/adopt/" + token);
    ASSERT_TRUE(script);
    EXPECT_EQ(script->status, status) << token;
  }
}


// Serving on loopback, with an executable to download and a clock the test sets.
class AdoptionPublicRoutes : public ::testing::Test {
 protected:
  // The constructor's body runs after the members are built, so admin_ is given the path before
  // the file exists. The temporary stream closes at the end of the statement, so the bytes are
  // written before a test asks for them.
  AdoptionPublicRoutes() {
    std::ofstream(dir_ / "cv-bgp") << "the executable's bytes";
  }
  // Creates a token with a fresh random text directly in the store and returns that text, which is
  // all a host needs for the routes.
  std::string add_token(base::Time made = kMade) {
    auto text = gen_token();
    admin_.server().stores().adoptions.create(routes_test_token(text, made));
    return text;
  }
  // Posts as the adopting host, without a session cookie. The result is empty if no answer came,
  // so callers check it before they read the status.
  std::optional<test::HttpAnswer> confirm(const std::string& token, const std::string& body) {
    return test::http_request(admin_.port(), "POST", "/adopt/" + token + "/confirm",
                              {{"Content-Type", "application/json"}}, body);
  }
  std::vector<bgp::Edge> edges() { return admin_.bgp().list_edges(base::Context::background()).value(); }
  // A confirmation's body for the adopting host at edge_ip_, with more fields
  // after its "ip".
  std::string ip_body(std::string_view more = "") const {
    // Doubled braces are literal ones in a format string. The extra text has to begin with its own
    // comma: passing ,"api_port":0 gives an object with ip followed by api_port.
    return fmt::format(R"({{"ip":"{}"{}}})", edge_ip_, more);
  }

  // The adopting host: record data, no test listens there.
  const test::CaseLoopback loop_{test::LoopbackNet::kApiAdoptionRoutes};
  const std::string edge_ip_ = loop_.address(2);
  test::ScratchDir dir_;
  test::ManualClock clock_{kMade};  // shared by the server and the test
  // Declared last because it uses dir_ and clock_: members are built in the order of their
  // declaration and destroyed in reverse, so both outlive the server.
  test::RunningAdminServer admin_{dir_.path(), {.binary_file = dir_ / "cv-bgp", .clock = &clock_}};
};

TEST_F(AdoptionPublicRoutes, EachRouteTakesATokenAtItsExpiryInstantAndRefusesItOneNanosecondLater) {
  // For each route, the status for a valid token and the exact body of its refusal, which differs
  // in form: a script, plain text or JSON.
  const struct {
    const char* what;
    std::string method, suffix;
    int accepted;
    std::string refusal;
  } routes[] = {
      {"script", "GET", "", 200, std::string(kInvalidTokenScript)},
      {"binary", "GET", "/binary", 200, "invalid token"},
      {"confirm", "POST", "/confirm", 200, R"({"error":"invalid token"})"},
  };
  for (const auto& r : routes) {
    for (auto late : {0ns, 1ns}) {
      SCOPED_TRACE(fmt::format("{} {}ns after expiry", r.what, late.count()));
      // Each pass takes a new token, since an accepted confirmation uses its token up and would
      // spoil the next pass.
      const auto token = add_token();
      // Sets an absolute time, so each pass starts from the same expiry instant, second
      // 1,900,003,600, however far the pass before it moved the clock.
      clock_.set_wall(kMade + 1h + late);
      auto a = test::http_request(admin_.port(), r.method, "/adopt/" + token + r.suffix,
                                  {{"Content-Type", "application/json"}}, ip_body());
      ASSERT_TRUE(a);
      if (late == 0ns) {
        EXPECT_EQ(a->status, r.accepted) << a->body;
      } else {
        EXPECT_EQ(a->status, 404);
        EXPECT_EQ(a->body, r.refusal);
      }
    }
  }
  // Of the six passes only the confirmation at the expiry instant registers an edge; the late one
  // must leave nothing behind.
  EXPECT_EQ(edges().size(), 1u);
}

TEST_F(AdoptionPublicRoutes, ScriptAndBinaryForAValidToken) {
  const auto token = add_token();
  auto script = test::http_request(admin_.port(), "GET", "/adopt/" + token);
  ASSERT_TRUE(script);
  EXPECT_EQ(script->status, 200);
  EXPECT_EQ(script->header("content-type"), "text/plain");
  EXPECT_TRUE(script->body.starts_with("#!/bin/bash\n# Corvane Edge RR Adoption - Amsterdam \"1\" (Ams1)\n"))
      << script->body;
  // The newlines on both sides of the searched text make it match a whole line of the script, so a
  // longer value or a different variable ending in the same name does not pass.
  EXPECT_NE(script->body.find("\nCENTRAL_RR='192.0.2.254'\n"), std::string::npos);
  EXPECT_NE(script->body.find(fmt::format("\nDOWNLOAD_URL='http://127.0.0.1/adopt/{}/binary'\n", token)),
            std::string::npos);
  EXPECT_NE(script->body.find(fmt::format("\nCONFIRM_URL='http://127.0.0.1/adopt/{}/confirm'\n", token)),
            std::string::npos);

  auto binary = test::http_request(admin_.port(), "GET", "/adopt/" + token + "/binary");
  ASSERT_TRUE(binary);
  EXPECT_EQ(binary->status, 200);
  EXPECT_EQ(binary->body, "the executable's bytes");
  EXPECT_EQ(binary->header("x-checksum-sha256"), sha256sum("the executable's bytes"));
  // A resumed download: one range, with the whole file's digest.
  auto part = test::http_request(admin_.port(), "GET", "/adopt/" + token + "/binary", {{"Range", "bytes=4-13"}});
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  // Offsets 0 to 3 hold "the ", and the range 4 to 13 with both ends included is the ten letters
  // of the next word.
  EXPECT_EQ(part->body, "executable");
  EXPECT_EQ(part->header("x-checksum-sha256"), sha256sum("the executable's bytes"));
  // Not consumed by the downloads.
  EXPECT_TRUE(admin_.server().stores().adoptions.get(token));

  // A valid token without the file: the file serving's own 404.
  std::filesystem::remove(dir_ / "cv-bgp");
  auto missing = test::http_request(admin_.port(), "GET", "/adopt/" + token + "/binary");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->header("x-checksum-sha256"), "");
}

TEST_F(AdoptionPublicRoutes, ConfirmationRegistersTheTokensEdgeOnce) {
  const auto token = add_token();
  // The body names another edge id, which must have no effect: the id comes from the token's
  // record, as the checks below show.
  auto a = confirm(token, ip_body(R"(,"edge_id":"edge-other-1")"));
  ASSERT_TRUE(a);
  ASSERT_EQ(a->status, 200) << a->body;
  const auto body = base::Json::parse(a->body);
  EXPECT_EQ(body.value("status", ""), "adopted");
  const auto& shown = body["edge"];
  EXPECT_EQ(shown.value("id", ""), "edge-Ams1-1900000000");
  // The body gives no api_port, so the URL takes port 8081.
  EXPECT_EQ(shown.value("api_url", ""), fmt::format("http://{}:8081", edge_ip_));
  EXPECT_EQ(shown.value("peer_ip", ""), edge_ip_);
  EXPECT_FALSE(shown.contains("api_secret"));
  // Searches the whole text as well, so the secret would also be found under a different key.
  EXPECT_EQ(a->body.find(std::string(48, 'c')), std::string::npos);
  auto stored = edges();
  ASSERT_EQ(stored.size(), 1u);
  // The stored edge does hold the secret, taken from the token's record, since the body never
  // contained it.
  EXPECT_EQ(stored[0].api_secret, std::string(48, 'c'));
  EXPECT_EQ(stored[0].public_ipv4, edge_ip_);
  EXPECT_TRUE(stored[0].is_enabled && stored[0].is_rr_client);
  EXPECT_EQ(stored[0].name, "Amsterdam \"1\"");

  // Used: refused by all three, within its hour.
  for (std::string suffix : {"", "/binary"}) {
    auto again = test::http_request(admin_.port(), "GET", "/adopt/" + token + suffix);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 404) << suffix;
  }
  auto second = confirm(token, ip_body());
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status, 404);
  EXPECT_EQ(edges().size(), 1u);
  // The state file holds the token as used.
  const auto section = routes_test_state(dir_)["adoptions"];
  ASSERT_EQ(section.size(), 1u);
  EXPECT_TRUE(section[0].value("used", false));
}

TEST_F(AdoptionPublicRoutes, BodiesThatAreRefusedKeepTheToken) {
  const auto token = add_token();
  // Covers an address that is empty, absent, malformed, followed by a space or not a string, and a
  // port just outside 1 to 65535, quoted or fractional, besides a body that is not JSON.
  for (const std::string& body :
       {std::string(R"({"ip":""})"), std::string("{}"), std::string(R"({"ip":"not-an-ip"})"),
        fmt::format(R"({{"ip":"{} "}})", edge_ip_), ip_body(R"(,"api_port":0)"), ip_body(R"(,"api_port":65536)"),
        ip_body(R"(,"api_port":"8081")"), ip_body(R"(,"api_port":1.5)"), std::string(R"({"ip":5})"),
        std::string("not json")}) {
    SCOPED_TRACE(body);
    auto a = confirm(token, body);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 400) << a->body;
    EXPECT_TRUE(base::Json::parse(a->body, nullptr, false).contains("error")) << a->body;
    // The body has to be checked before the token is consumed; in the other order, one mistyped
    // address would cost the host its token.
    EXPECT_TRUE(admin_.server().stores().adoptions.get(token));
  }
  EXPECT_TRUE(edges().empty());
  // The token that survived all the refusals is now accepted, this time with an IPv6 address and a
  // port of its own.
  auto v6 = confirm(token, R"({"ip":"2001:db8::2","api_port":8082})");
  ASSERT_TRUE(v6);
  ASSERT_EQ(v6->status, 200) << v6->body;
  // An IPv6 address needs brackets in a URL, as its colons would otherwise run into the port's.
  EXPECT_EQ(base::Json::parse(v6->body)["edge"].value("api_url", ""), "http://[2001:db8::2]:8082");
  auto stored = edges();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].public_ipv6, "2001:db8::2");
  EXPECT_EQ(stored[0].public_ipv4, "");
}

TEST_F(AdoptionPublicRoutes, TheRequestLogCutsTheTokenToEightCharacters) {
  const auto token = add_token();
  test::LogCapture logs;
  // The last target's token is shorter than eight characters. It is logged whole and still gets
  // the dots, so its path reads /adopt/abc...
  for (const std::string& target : {"/adopt/" + token, "/adopt/" + token + "/binary", std::string("/adopt/abc")}) {
    auto a = test::http_request(admin_.port(), "GET", target);
    ASSERT_TRUE(a);
  }
  std::vector<std::string> paths;
  for (const auto& e : logs.with_message("API request")) paths.push_back(e.value("path", ""));
  EXPECT_EQ(paths, (std::vector<std::string>{"/adopt/" + token.substr(0, 8) + "...",
                                             "/adopt/" + token.substr(0, 8) + ".../binary", "/adopt/abc..."}));
  // Goes through all captured lines and not just the request log, so a full token in another
  // message fails as well.
  for (const auto& line : logs.lines()) EXPECT_EQ(line.find(token), std::string::npos) << line;
}

TEST_F(AdoptionPublicRoutes, OfTwoConfirmationsAtOnceOneRegisters) {
  const auto token = add_token();
  // Counted from several threads at once, hence atomic.
  std::atomic<int> ok = 0, refused = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i)
    threads.emplace_back([&] {
      auto a = confirm(token, ip_body());
      if (a && a->status == 200) ++ok;
      if (a && a->status == 404) ++refused;
    });
  for (auto& t : threads) t.join();
  // Six threads send the same confirmation. Other statuses and missing answers are not counted, so
  // one success and five refusals also prove that each thread got one of the two expected answers.
  EXPECT_EQ(ok.load(), 1);
  EXPECT_EQ(refused.load(), 5);
  EXPECT_EQ(edges().size(), 1u);
}

}  // namespace
}  // namespace cvbgp::api
