// The template routes on a running admin server whose guards are stand-ins:
// the API guard leaves a signed-in user, the deployer guard a deployer key
// beside its principal, the way the real guards do.
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/auth/actor_name.hpp"
#include "api/auth/deployer_key.hpp"
#include "api/server.hpp"
#include "api/auth/session_user.hpp"
#include "base/json.hpp"
#include "crypto/digest.hpp"
#include "support/http_test_client.hpp"
#include "support/running_admin_server.hpp"
#include "support/scratch_dir.hpp"

namespace cvbgp::api {
namespace {

// Checks actor_name on bare requests, then the template routes over HTTP, and finally the stores
// behind them after a failed load. The fixture builds a server that is not yet listening, installs
// guards that only plant request values, and then opens the port. Requests go through call(),
// which turns a reply into status, parsed body and raw text. The server keeps its state in
// state.json inside the scratch directory, so what the API answers can be compared with what was
// saved.
TEST(ActorName, DeployerKeyThenUserThenNothing) {
  struct Case {
    const char* what;
    bool key;
    bool user;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"key and user", true, true, "field-key"},
      {"key only", true, false, "field-key"},
      {"user only", false, true, "operator"},
      {"neither", false, false, ""},
  };
  for (const auto& c : cases) {
    http::Request req;
    if (c.key) req.set_value(std::string(kDeployerKeyKey), DeployerKey{.name = "field-key"});
    if (c.user) req.set_value(std::string(kUserKey), SessionUser{.id = "cv_1", .username = "operator", .role = "admin"});
    EXPECT_EQ(actor_name(req), c.want) << c.what;
  }
  // A value of another type under "user" names nobody.
  http::Request other;
  other.set_value(std::string(kUserKey), std::string("tester"));
  EXPECT_EQ(actor_name(other), "");
}

class TemplateRoutesOnServer : public ::testing::Test {
 protected:
  TemplateRoutesOnServer() : admin(dir.path(), {.listen = false}) {
    // Only api and deployer are replaced below; any other guard keeps what refuse_all() gave it.
    Guards g = Guards::refuse_all();
    g.api = [](http::Request& req, const http::Next& next) -> boost::asio::awaitable<http::Response> {
      req.set_value(std::string(kUserKey), SessionUser{.id = "cv_7", .username = "web-operator", .role = "admin"});
      co_return co_await next();
    };
    // Both values are set with different names, so a record signed "deployer" instead of
    // "pop-ams-tlo" would show that the principal was taken before the key.
    g.deployer = [](http::Request& req, const http::Next& next) -> boost::asio::awaitable<http::Response> {
      req.set_value(std::string(kUserKey), SessionUser{.id = "deployer", .username = "deployer", .role = "machine"});
      req.set_value(std::string(kDeployerKeyKey), DeployerKey{.name = "pop-ams-tlo"});
      co_return co_await next();
    };
    admin.server().set_guards(std::move(g));
    admin.start_listening();
  }

  struct Answer {
    int status = 0;
    base::Json body;
    std::string text;
  };

  // A failed request is a non-fatal failure here and comes back as a default Answer; its status 0
  // then fails the caller's own status check too.
  Answer call(std::string_view method, std::string_view target, std::string body = "") {
    auto r = test::http_request(admin.port(), method, target, {{"Content-Type", "application/json"}}, std::move(body));
    EXPECT_TRUE(r) << method << " " << target;
    if (!r) return {};
    Answer a{r->status, base::Json(), r->body};
    // With exceptions off, a body that is not JSON becomes a discarded value instead of throwing,
    // and text still holds it for failure messages.
    if (!r->body.empty()) a.body = base::Json::parse(r->body, nullptr, false);
    return a;
  }

  std::string state_text() const {
    std::ifstream in(dir / "state.json", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  // Declared before admin because admin is built from its path; destruction runs in reverse, so
  // the directory also outlives the server.
  test::ScratchDir dir;
  test::RunningAdminServer admin;
};

TEST_F(TemplateRoutesOnServer, EachGroupRecordsItsActor) {
  ASSERT_EQ(call("PUT", "/api/templates/web", R"({"content":"w"})").status, 200);
  ASSERT_EQ(call("PUT", "/api/deployer/templates/field", R"({"content":"f"})").status, 200);
  auto list = call("GET", "/api/deployer/templates");
  ASSERT_EQ(list.status, 200) << list.text;
  // Fatal, so the indexed checks below run only on a list of two. "web" was stored first but
  // "field" is expected first: the list goes by name, not by insertion.
  ASSERT_EQ(list.body.size(), 2u) << list.text;
  EXPECT_EQ(list.body[0]["name"], "field");
  EXPECT_EQ(list.body[0]["updated_by"], "pop-ams-tlo");
  EXPECT_EQ(list.body[1]["name"], "web");
  EXPECT_EQ(list.body[1]["updated_by"], "web-operator");
  EXPECT_FALSE(list.body[0].contains("content"));
}

TEST_F(TemplateRoutesOnServer, BodyAboveTwoMebibytesIsRefusedUnread) {
  // 2 << 20 is 2097152, so the content alone is 16 bytes over two mebibytes, before the 14 bytes
  // of JSON around it.
  std::string big = R"({"content":")" + std::string((2 << 20) + 16, 'a') + R"("})";
  auto unread = call("PUT", "/api/templates/big", big);
  EXPECT_EQ(unread.status, 413);
  EXPECT_EQ(unread.body["error"], "request body too large");  // the HTTP layer's answer, not the content check
  // Content escaped in JSON up to the limit still reaches the content check.
  std::string escaped = R"({"content":")";
  // Each newline travels as two characters, a backslash and an n, so the body is about twice
  // kMaxTemplateContent while the decoded content is exactly at the limit, which is still
  // accepted.
  for (std::size_t i = 0; i < kMaxTemplateContent; ++i) escaped += "\\n";
  escaped += R"("})";
  auto stored = call("PUT", "/api/templates/escaped", escaped);
  ASSERT_EQ(stored.status, 200) << stored.text.substr(0, 200);
  // The digest covers the decoded newlines, not the escaped text that was sent.
  EXPECT_EQ(stored.body["sha256"], crypto::sha256_hex(std::string(kMaxTemplateContent, '\n')));
  EXPECT_EQ(call("GET", "/api/templates/big").status, 404);
}

TEST_F(TemplateRoutesOnServer, ParallelPutsOfOneNameLeaveOneConsistentRecord) {
  std::vector<std::thread> writers;
  for (int i = 0; i < 50; ++i)
    writers.emplace_back([this, i] {
      // Each writer sends a different length, e.g. 100 times 'A' for i = 0 and 127 times 'B' for i
      // = 27, so a digest or size mixed in from another writer's content would not match.
      base::Json body{{"content", std::string(static_cast<std::size_t>(100 + i), static_cast<char>('A' + i % 26))}};
      EXPECT_EQ(call("PUT", "/api/templates/shared", body.dump()).status, 200);
    });
  // Which writer comes last is not fixed, so after the join the record is checked only against
  // itself, the list and the file.
  for (auto& w : writers) w.join();
  auto one = call("GET", "/api/templates/shared");
  ASSERT_EQ(one.status, 200);
  const auto content = one.body["content"].get<std::string>();
  EXPECT_EQ(one.body["sha256"], crypto::sha256_hex(content));
  EXPECT_EQ(one.body["size"], content.size());
  auto list = call("GET", "/api/templates");
  ASSERT_EQ(list.body.size(), 1u);
  EXPECT_EQ(list.body[0]["sha256"], one.body["sha256"]);

  // The state file holds the same record.
  auto file = base::parse_json(state_text());
  // Nothing waits for a save here: the file must already hold the final record once the PUTs have
  // been answered.
  ASSERT_TRUE(file);
  ASSERT_EQ((*file)["deploy_templates"].size(), 1u);
  EXPECT_EQ((*file)["deploy_templates"][0]["sha256"], one.body["sha256"]);
}

TEST_F(TemplateRoutesOnServer, BGPTemplatePutBindsAndChecksTheRole) {
  struct Case {
    const char* what;
    std::string body;
    int status;
    std::string error;  // empty: not compared
  };
  const std::vector<Case> cases = {
      {"role with a capital", R"({"role":"Customer"})", 400, "role must be customer, peer, or upstream"},
      {"no role", R"({})", 400, "role must be customer, peer, or upstream"},
      {"not JSON", "role=peer", 400, ""},
      {"an array", "[]", 400, ""},
      {"a length as text", R"({"role":"peer","import_max_len_v4":"24"})", 400, ""},
      {"a bad time", R"({"role":"peer","updated_at":"garbage"})", 400, ""},
      {"a peer", R"({"role":"peer"})", 200, ""},
  };
  // All rows use the one name "probe", and the accepted row comes last, so the refusals are met
  // while nothing is stored under it.
  for (const auto& c : cases) {
    auto a = call("PUT", "/api/bgp-templates/probe", c.body);
    EXPECT_EQ(a.status, c.status) << c.what << ": " << a.text;
    if (!c.error.empty()) {
      EXPECT_EQ(a.body["error"], c.error) << c.what;
    }
    if (c.status == 400) {
      // is_string() has to come first, since get<std::string>() throws on another type.
      EXPECT_TRUE(a.body["error"].is_string() && !a.body["error"].get<std::string>().empty()) << c.what;
    }
  }
}

// A state file that cannot be read is never loaded: no built-ins are seeded,
// so the next save cannot put them in place of what the file held.
TEST(TemplateStoresAfterAFailedLoad, StayEmpty) {
  test::ScratchDir dir;
  { std::ofstream(dir / "state.json") << R"({"bgp_templates": {"Mine": {"role": "peer"}}, "edges": )"; }
  // The file breaks off after "edges":, so the document as a whole does not parse although the
  // "bgp_templates" part before it is complete.
  test::RunningAdminServer admin(dir.path(), {.listen = false});
  // An empty list means more than "Mine" being absent: loading even an empty section would have
  // seeded the built-ins.
  EXPECT_TRUE(admin.server().stores().bgp_templates.list().empty());
  EXPECT_EQ(admin.server().stores().bgp_templates.export_section(), "");
  EXPECT_TRUE(admin.server().stores().deploy_templates.list().empty());
}

}  // namespace
}  // namespace cvbgp::api
