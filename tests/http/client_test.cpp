/*
 * Runs the HTTP client against a local stub server. A test registers answers with stub.on, sends a
 * request and checks the result, in several cases also what the stub received. An answer of any
 * status counts as success; limits, cancellation, bad headers and refused redirects come back as
 * errors whose text is checked. Registering the same method and path again replaces the earlier
 * answer, which the loops rely on, so stub.on has to come before the send it serves.
 */
#include "http/client.hpp"

#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/chrono_literals.hpp"
#include "support/eventually.hpp"
#include "support/http_stub.hpp"

namespace cvbgp::http {
namespace {

// gtest builds a new fixture object for every test, so recorded requests and counts start from
// zero in each.
class CurlClientTest : public ::testing::Test {
 protected:
  test::HttpStub stub;
  CurlClient client;
  base::Context ctx = base::Context::background();
};

TEST_F(CurlClientTest, SendsMethodHeadersAndBodyAndReturnsTheAnswer) {
  stub.on("POST", "/token", {.status = 201, .body = R"({"ok":true})", .headers = {{"X-Reply", "yes"}}});
  // The stub matches on the path alone: the route is /token, while the recorded target keeps
  // ?grant=code.
  auto r = client.send(ctx, {.method = "POST",
                             .url = stub.url("/token?grant=code"),
                             .headers = {{"Accept", "application/json"}, {"Content-Type", "text/plain"}},
                             .body = "hello"});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->status, 201);
  EXPECT_EQ(r->body, R"({"ok":true})");
  // Header lookup ignores case: the stub sent X-Reply.
  EXPECT_EQ(r->header("x-reply"), "yes");

  auto got = stub.requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].target, "/token?grant=code");
  EXPECT_EQ(got[0].header("accept"), "application/json");
  EXPECT_EQ(got[0].body, "hello");
}

TEST_F(CurlClientTest, AnyStatusIsAnAnswer) {
  for (int status : {200, 204, 404, 503}) {
    // A 204 may not carry a body, so its row gets an empty one.
    stub.on("GET", "/s", {.status = status, .body = status == 204 ? "" : "x"});
    // With no method given the request goes out as a GET, the only method registered for this path
    // so far.
    auto r = client.send(ctx, {.url = stub.url("/s")});
    ASSERT_TRUE(r) << status << ": " << r.error().message();
    EXPECT_EQ(r->status, status);
  }
  stub.on("DELETE", "/s", {.status = 200, .body = "gone"});
  auto r = client.send(ctx, {.method = "DELETE", .url = stub.url("/s")});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->body, "gone");
}

TEST_F(CurlClientTest, RefusesAnswersAboveTheCap) {
  stub.on("GET", "/big", {.body = std::string(4096, 'x')});
  // The cap is inclusive: 4096 bytes fail against a cap of 1000 but pass below against a cap of
  // exactly 4096.
  auto r = client.send(ctx, {.url = stub.url("/big"), .max_response_bytes = 1000});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "GET " + stub.url("/big") + ": response body exceeds 1000 bytes");

  auto fits = client.send(ctx, {.url = stub.url("/big"), .max_response_bytes = 4096});
  ASSERT_TRUE(fits) << fits.error().message();
  EXPECT_EQ(fits->body.size(), 4096u);
}

TEST_F(CurlClientTest, ASinkTakesTheBodyOfA200Only) {
  const std::string big(3 * 1024 * 1024, 'z');
  stub.on("GET", "/file", {.body = big});
  stub.on("GET", "/gone", {.status = 404, .body = "not here"});
  stub.on("GET", "/moved", {.status = 302, .body = "see there", .headers = {{"Location", stub.url("/file")}}});
  struct Case {
    const char* path;
    int status;
    std::size_t streamed;
    std::string kept;
  };
  // Only the final 200 reaches the sink and leaves the answer's body empty. The 404 text is kept
  // in the answer instead, so a caller can still read the reason.
  const Case cases[] = {
      {"/file", 200, big.size(), ""},
      {"/gone", 404, 0, "not here"},
      {"/moved", 200, big.size(), ""},  // the redirect's own body is never streamed
  };
  for (const auto& c : cases) {
    std::size_t streamed = 0;
    // The cap does not limit streamed data: 3 MiB go through the sink although max_response_bytes
    // is 1024.
    ClientRequest req{.url = stub.url(c.path), .max_response_bytes = 1024};
    req.body_sink = [&](std::string_view piece) {
      // The body may arrive in many pieces, so the sizes are added up. Returning true asks for
      // more.
      streamed += piece.size();
      return true;
    };
    auto r = client.send(ctx, req);
    ASSERT_TRUE(r) << c.path << ": " << r.error().message();
    EXPECT_EQ(r->status, c.status) << c.path;
    EXPECT_EQ(streamed, c.streamed) << c.path;
    EXPECT_EQ(r->body, c.kept) << c.path;
  }

  ClientRequest refused{.url = stub.url("/file")};
  // Returning false from the sink ends the transfer, and send reports an error instead of a
  // partial answer.
  refused.body_sink = [](std::string_view) { return false; };
  auto r = client.send(ctx, refused);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "GET " + stub.url("/file") + ": body sink refused the data");
}

TEST_F(CurlClientTest, StalledServerEndsAtTheEarlierOfTimeoutAndDeadline) {
  stub.on("GET", "/stall", {.stall = true});
  struct Case {
    const char* name;
    std::chrono::milliseconds timeout;
    std::optional<std::chrono::milliseconds> deadline;
    const char* cause;
  };
  // Each row makes one limit the shorter: 200ms of timeout with no deadline, then a 200ms deadline
  // under a 30s timeout. The second text leaves out the number, since part of the deadline may be
  // used up before the transfer starts.
  for (const Case& c : {Case{"request timeout", 200ms, std::nullopt, "timed out after 200ms"},
                        Case{"context deadline", 30s, 200ms, "timed out after"}}) {
    auto call_ctx = c.deadline ? ctx.with_timeout(*c.deadline) : ctx;
    auto started = std::chrono::steady_clock::now();
    auto r = client.send(call_ctx, {.url = stub.url("/stall"), .timeout = c.timeout});
    ASSERT_FALSE(r) << c.name;
    // A deadline that passes before the transfer starts is refused at once.
    if (c.deadline)
      EXPECT_THAT(r.error().message(),
                  ::testing::AnyOf(::testing::HasSubstr(c.cause), ::testing::HasSubstr("deadline exceeded")))
          << c.name;
    else
      EXPECT_THAT(r.error().message(), ::testing::HasSubstr(c.cause)) << c.name;
    // Ten seconds leaves room for a slow machine yet stays below the 30s timeout, so the second
    // row passes only if the deadline ended the call.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << c.name;
  }
}

TEST_F(CurlClientTest, CancellationStopsATransfer) {
  stub.on("GET", "/stall", {.stall = true});
  auto call_ctx = ctx.with_cancel();
  // Waits until the stub has seen the request, so that the cancel hits a running transfer and not
  // one yet to start. The wait's result is ignored, so cancel follows either way.
  std::thread canceller([&] {
    (void)test::eventually([&] { return stub.count("GET", "/stall") > 0; });
    call_ctx.cancel();
  });
  auto r = client.send(call_ctx, {.url = stub.url("/stall")});
  // Joined before the assertion: a failed ASSERT returns from the test, and destroying a joinable
  // thread would terminate the program.
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message(), ::testing::HasSubstr(": cancelled"));

  // A cancelled context stays cancelled, so a second send with it fails too.
  auto again = client.send(call_ctx, {.url = stub.url("/stall")});
  ASSERT_FALSE(again);
  EXPECT_THAT(again.error().message(), ::testing::HasSubstr(": cancelled"));
}

TEST_F(CurlClientTest, RefusesLineBreaksInHeadersWithoutSending) {
  // The rows are a CRLF in a value, a line feed in a name, an empty name and a colon in a name.
  // Any of these could change how the header block is read.
  for (HeaderList headers : {HeaderList{{"X-A", "v\r\nX-Injected: 1"}}, HeaderList{{"X-A\nB", "v"}},
                             HeaderList{{"", "v"}}, HeaderList{{"X:Y", "v"}}}) {
    auto r = client.send(ctx, {.url = stub.url("/h"), .headers = headers});
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().message(), ::testing::HasSubstr("invalid header"));
  }
  EXPECT_TRUE(stub.requests().empty());
}

TEST_F(CurlClientTest, FailuresNameTheRequestWithoutItsQuery) {
  std::string url;
  {
    // The stub lives only in this block; its URL outlives it and leads to a server that is gone.
    test::HttpStub gone;
    url = gone.url("/feed");
  }
  // The query may hold credentials, so the error shows the URL only up to the question mark.
  auto r = client.send(ctx, {.url = url + "?token=s3cret"});
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message(), ::testing::HasSubstr("GET " + url + ": "));
  EXPECT_THAT(r.error().message(), ::testing::Not(::testing::HasSubstr("s3cret")));

  // A file URL must give an error, not the content of a local file.
  auto other = client.send(ctx, {.url = "file:///etc/passwd"});
  ASSERT_FALSE(other);
  EXPECT_THAT(other.error().message(), ::testing::HasSubstr("GET file:///etc/passwd: "));
}

// A redirect reaches its target only when the request carries no secret and
// the target has the same scheme, host and port; `elsewhere` is another port.
TEST_F(CurlClientTest, RedirectsAreFollowedOnlyToTheSameOriginAndNeverWithASecret) {
  test::HttpStub elsewhere;
  stub.on("GET", "/end", {.body = "end"});
  // Echoes method and body, so "POST form" proves that a 307 kept both. After a 303 the request
  // arrives as a GET and gets "end".
  stub.on("POST", "/end", test::HttpStub::Handler([](const test::HttpStub::Received& r) {
            return test::HttpStub::Answer{.body = r.method + " " + r.body};
          }));
  // Redirects to itself, so following it can only end at the redirect limit.
  stub.on("GET", "/loop", {.status = 302, .headers = {{"Location", "/loop"}}});
  // Host and port are the stub's own, so the scheme is the only difference from the request's
  // origin.
  const std::string same_port_https = "https://127.0.0.1:" + std::to_string(stub.port()) + "/end";
  struct Case {
    std::string name;
    std::string method;
    HeaderList headers;
    std::string body;
    bool secret_body;
    int status;
    std::string location;
    std::string outcome;  // the answer's body, or a part of the error
  };
  const std::vector<Case> cases = {
      {"same origin", "GET", {}, "", false, 302, stub.url("/end"), "end"},
      {"relative target", "GET", {}, "", false, 301, "/end", "end"},
      {"303 after a POST goes on as a GET", "POST", {}, "form", false, 303, "/end", "end"},
      {"307 keeps method and body", "POST", {}, "form", false, 307, "/end", "POST form"},
      {"another port", "GET", {}, "", false, 302, elsewhere.url("/catch"),
       "answered 302; redirect to another origin not followed"},
      {"another scheme", "GET", {}, "", false, 302, same_port_https,
       "answered 302; redirect to another origin not followed"},
      {"too many", "GET", {}, "", false, 302, "/loop", "answered 302; more than 10 redirects, not followed"},
      {"secret header, same origin", "GET", {{"X-Edge-Secret", "edge-s3cret"}}, "", false, 302, "/end",
       "answered 302; redirect not followed (the request carries a secret)"},
      {"secret body, same origin", "POST", {}, "client_secret=s3cret", true, 307, "/end",
       "answered 307; redirect not followed (the request carries a secret)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stub.on(c.method, "/start", {.status = c.status, .headers = {{"Location", c.location}}});
    ClientRequest req{.method = c.method, .url = stub.url("/start"), .headers = c.headers, .body = c.body};
    // A secret header is recognised by its name, but a secret in the body has to be declared by
    // the caller through this flag.
    req.secret = c.secret_body;
    auto r = client.send(ctx, req);
    // Outcomes that start with "answered" are error texts, compared in full after the method and
    // URL. The others are bodies of a followed redirect.
    if (c.outcome.starts_with("answered")) {
      ASSERT_FALSE(r) << r->status << " " << r->body;
      EXPECT_EQ(r.error().message(), c.method + " " + stub.url("/start") + ": " + c.outcome);
    } else {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(r->status, 200);
      EXPECT_EQ(r->body, c.outcome);
    }
  }
  // Three arrive as GET (same origin, relative, 303) and one as POST (307). The refused redirects
  // to /end would raise the sum.
  EXPECT_EQ(stub.count("GET", "/end") + stub.count("POST", "/end"), 4u);  // the four followed cases only
  EXPECT_TRUE(elsewhere.requests().empty());
}

TEST_F(CurlClientTest, NoCredentialHeaderReachesARedirectTarget) {
  test::HttpStub elsewhere;
  // Both methods are registered because a client that followed a 301, 302 or 303 might switch to
  // GET, while 307 and 308 keep POST. A wrongly followed redirect would then succeed and fail the
  // test.
  elsewhere.on("GET", "/catch", {.body = "caught"});
  elsewhere.on("POST", "/catch", {.body = "caught"});
  // The last name repeats the first in lower case, since header names are matched without regard
  // to case.
  for (const char* name : {"X-Edge-Secret", "X-CV-Admin-Key", "X-BGP-Secret", "X-BGP-API-Key", "Authorization",
                           "X-Webhook-Signature", "Cookie", "x-edge-secret"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(is_secret_header(name));
    for (int status : {301, 302, 303, 307, 308}) {
      stub.on("POST", "/start", {.status = status, .headers = {{"Location", elsewhere.url("/catch")}}});
      auto r = client.send(ctx, {.method = "POST", .url = stub.url("/start"), .headers = {{name, "cred-s3cret"}},
                                 .body = "{}"});
      ASSERT_FALSE(r) << status;
      EXPECT_THAT(r.error().message(), ::testing::HasSubstr("redirect not followed"));
      EXPECT_THAT(r.error().message(), ::testing::Not(::testing::HasSubstr("/catch")));  // the target may carry a token
    }
  }
  EXPECT_TRUE(elsewhere.requests().empty());
  // Ordinary headers must not count as secret, or requests that carry them would have their
  // redirects refused.
  for (const char* plain : {"Accept", "Content-Type", "User-Agent", "X-Request-Id"})
    EXPECT_FALSE(is_secret_header(plain)) << plain;
}

}  // namespace
}  // namespace cvbgp::http
