// Malformed requests against the running admin server: each gets its 4xx
// and the listener goes on serving.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/server.hpp"
#include "base/chrono_literals.hpp"
#include "base/json.hpp"
#include "support/http_test_client.hpp"
#include "support/running_admin_server.hpp"
#include "support/scratch_dir.hpp"

namespace cvbgp::api {
namespace {

struct Probe {
  std::string name;
  std::uint32_t asn = 0;
};

// Turns the parsed body into a Probe, collecting both fields through the reader and reporting the
// outcome in finish(). The table in BodiesThatDoNotBind fixes what required() accepts here: an
// empty text or a zero number counts as missing, so "asn": 0 is refused just like no asn at all,
// while a key spelled NAME still fills name.
base::Result<void> decode_json(const base::Json& j, Probe& out) {
  return base::ObjectReader(j).required("name", out.name).required("asn", out.asn).finish();
}

class MalformedRequestTest : public ::testing::Test {
 protected:
  // Starts with listening off, because the constructor still has to install the guards and the
  // probe route. The two 300 ms limits let the unfinished requests below reach their 408 quickly;
  // longer limits would slow those cases and the silent-connection test.
  static test::AdminServerOptions options() {
    test::AdminServerOptions o{.listen = false};
    o.listener.header_timeout = 300ms;
    o.listener.read_timeout = 300ms;
    return o;
  }

  // The initializer reads dir.path(), which works because dir is declared before admin and members
  // are built in declaration order. Guards and route go in before start_listening(), so no request
  // can meet a half-configured server.
  MalformedRequestTest() : admin(dir.path(), options()) {
    // Starts from guards that refuse and replaces the API one alone, so /api/probe can be reached
    // without signing in.
    Guards g = Guards::refuse_all();
    g.api = [](http::Request& req, const http::Next& next) -> boost::asio::awaitable<http::Response> {
      req.set_value("user", std::string("tester"));
      co_return co_await next();
    };
    admin.server().set_guards(std::move(g));
    // Registered as "/probe" under Access::api and called as /api/probe. The 1024-byte limit is
    // what the oversized case runs into: its name alone is 2000 characters, giving 413 before any
    // binding.
    admin.server().route_table().add(
        Access::api, http::Verb::post, "/probe",
        [](http::Request& req) {
          Probe p;
          if (auto bound = req.bind_json(p); !bound) return http::bad_request(bound.error());
          return http::json(http::Status::created, {{"name", p.name}, {"asn", p.asn}});
        },
        http::RouteOptions{.body_limit = 1024});
    admin.start_listening();
  }

  // The assertion on the answer leaves this helper, not the calling test, so a loop goes on to its
  // next case after a failure here.
  void expect_still_serving(const std::string& after) {
    auto r = test::http_request(admin.port(), "GET", "/health");
    ASSERT_TRUE(r) << "after " << after;
    EXPECT_EQ(r->status, 200) << "after " << after;
  }

  test::ScratchDir dir;
  test::RunningAdminServer admin;
};

TEST_F(MalformedRequestTest, BodiesThatDoNotBind) {
  struct Case {
    std::string name;
    std::string body;
    int status;
  };
  const std::vector<Case> cases = {
      {"not JSON", "{\"name\": ", 400},
      {"not an object", "[1, 2]", 400},
      {"wrong type", R"({"name": "acme", "asn": "64512"})", 400},
      {"negative number", R"({"name": "acme", "asn": -1})", 400},
      {"missing required key", R"({"name": "acme"})", 400},
      {"required text empty", R"({"name": "", "asn": 64512})", 400},
      {"required number zero", R"({"name": "acme", "asn": 0})", 400},
      {"empty body", "", 400},
      {"oversized body", R"({"name": ")" + std::string(2000, 'a') + R"(", "asn": 1})", 413},
      {"keys of any case, unknown keys ignored", R"({"NAME": "acme", "Asn": 64512, "extra": true})", 201},
  };
  for (const auto& c : cases) {
    auto r = test::http_request(admin.port(), "POST", "/api/probe", {{"Content-Type", "application/json"}}, c.body);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->status, c.status) << c.name << ": " << r->body;
    // A 400 must carry a JSON object with a text "error". The 413 answer is held to its status
    // alone.
    if (c.status == 400) {
      auto doc = base::Json::parse(r->body, nullptr, false);
      EXPECT_TRUE(doc.is_object() && doc.contains("error") && doc["error"].is_string()) << c.name << ": " << r->body;
    }
    expect_still_serving(c.name);
  }
}

TEST_F(MalformedRequestTest, BrokenMessages) {
  struct Case {
    std::string name;
    std::string bytes;
    int status;
  };
  const std::vector<Case> cases = {
      {"garbage request line", "GARBAGE\r\n\r\n", 400},
      {"bad percent-encoding", "GET /api/%zz HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"bad content length", "POST /api/probe HTTP/1.1\r\nHost: x\r\nContent-Length: ten\r\n\r\n", 400},
      {"slow headers", "GET /health HTTP/1.1\r\nHost: x\r\n", 408},
      {"body shorter than announced", "POST /api/probe HTTP/1.1\r\nHost: x\r\nContent-Length: 50\r\n\r\n{\"na", 408},
  };
  // Each case needs a connection of its own, since the server is expected to close it after the
  // error answer.
  for (const auto& c : cases) {
    test::HttpConnection conn(admin.port());
    ASSERT_TRUE(conn.connected()) << c.name;
    ASSERT_TRUE(conn.send_raw(c.bytes)) << c.name;
    auto r = conn.read_answer();
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->status, c.status) << c.name;
    EXPECT_TRUE(conn.closed_by_server()) << c.name;
    expect_still_serving(c.name);
  }
}

// No answer is read here, just the close. The health request in between is sent while the silent
// connection has yet to be seen closing, so it also shows that one idle client doesn't hold up
// another.
TEST_F(MalformedRequestTest, AConnectionThatSendsNothingIsClosed) {
  test::HttpConnection idle(admin.port());
  ASSERT_TRUE(idle.connected());
  expect_still_serving("an idle connection");
  EXPECT_TRUE(idle.closed_by_server());
}

}  // namespace
}  // namespace cvbgp::api
