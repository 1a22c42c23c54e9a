// The edge's remote administration routes on loopback over an edge server on
// the in-memory speaker: configuration read and push, restart, re-link with
// the central route reflector and self-update from an HTTP stub.
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "crypto/digest.hpp"
#include "edge/api/edge_api.hpp"
#include "edge_server_fixture.hpp"
#include "support/http_stub.hpp"
#include "support/http_test_client.hpp"
#include "support/loopback.hpp"

namespace cvbgp::edge {
namespace {

// Tests the edge's remote administration routes in one process, over real HTTP on loopback. The
// fixture builds an edge server and a fake executable file; start() then creates the API with the
// options of the test, and call() sends requests that carry the edge secret. Ending the process is
// replaced by a counter, so restart and update can be checked without stopping the test. The
// self-update tests add an HTTP stub that serves the download, and check after each failure that
// the executable file was not touched.
constexpr const char* kRemoteAdminHost = "127.0.0.1";
constexpr const char* kRemoteAdminSecret = "edge-secret-remote-9c1d";

// Has the two keys a push is checked for, mode and server, and values that load without an error.
constexpr const char* kValidEdgeYaml =
    "mode: edge\nserver:\n  asn: 65550\n  router_id: 10.0.0.2\nedge:\n  short_name: ams1\n  central_rr: 10.0.0.1\n";

std::string remote_admin_slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Gives 0 for a file that can't be read, which none of the expected modes equals, and keeps just
// the permission bits.
unsigned remote_admin_mode(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

// Status 0 stands for no answer at all, which no real HTTP status equals.
struct RemoteAnswer {
  int status = 0;
  base::Json body;
};

class RemoteAdminTest : public EdgeServerTest {
 protected:
  RemoteAdminTest() {
    // The secret goes into the configuration before the server is built from it; add_routes() and
    // the request header use the same one.
    cfg.edge.central_secret = kRemoteAdminSecret;
    edge = &make_edge();
    exe_path = dir / "bin-cv-bgp";
    // Known content that no update would write, so a changed file is easy to tell.
    std::ofstream(exe_path, std::ios::binary) << "old executable";
    std::filesystem::permissions(exe_path, std::filesystem::perms(0755));
  }

  // Called by the test and not by the constructor, so that options, configuration and server can
  // still be changed first. The API takes a reference to the server that `edge` points at when
  // this runs.
  void start(api::RemoteAdminOptions options) {
    if (!options.executable_path) options.executable_path = [this]() -> base::Result<std::string> { return exe_path; };
    // Counts the calls instead of exiting, which would take the test program down with it.
    options.end_process = [this] { ++ends; };
    api_ = std::make_unique<api::EdgeApi>(api::EdgeApi::Deps{.edge = *edge,
                                                             .pool = workers(),
                                                             .executor = executor(),
                                                             .version = "1.2.3-test",
                                                             .remote_admin = std::move(options)});
    api_->add_routes(kRemoteAdminSecret);
    api_->listen(fmt::format("{}:0", kRemoteAdminHost));
    // The API listens on port 0, so the system picks a free port and the real one is read back
    // here.
    if (auto bound = api_->listening_on()) port_ = bound->port();
    EXPECT_NE(port_, 0) << "the edge API did not bind";
  }
  void start_with_config(const std::string& path) { start({.config_path = path}); }

  RemoteAnswer call(std::string_view method, std::string_view target, std::string body = {}) {
    test::HttpConnection c(port_, std::chrono::seconds(60), {}, kRemoteAdminHost);
    auto r = c.request(method, target,
                       {{"Content-Type", "application/json"}, {"X-Edge-Secret", kRemoteAdminSecret}}, std::move(body));
    if (!r) return {0, base::Json::object()};  // no answer: its checks fail, none throws
    return {r->status, base::Json::parse(r->body, nullptr, false)};
  }
  RemoteAnswer push(const std::string& yaml) { return call("POST", "/api/config", base::Json{{"config", yaml}}.dump()); }

  Server* edge = nullptr;
  std::string exe_path;
  // Atomic because the API raises it on a thread other than the test's, which is waiting for the
  // HTTP answer.
  std::atomic<int> ends{0};

 private:
  // Declared after the counter and the path, so it is destroyed before them; its callbacks use
  // both through `this`. The workers and the executor belong to the base class and outlive it as
  // well.
  std::unique_ptr<api::EdgeApi> api_;
  std::uint16_t port_ = 0;
};

// ---- configuration ----

TEST_F(RemoteAdminTest, PushReplacesTheStartedFileAndKeepsTheOldOne) {
  const std::string path = dir / "edge.yaml";
  // Differs from the pushed text, so the live file and the copy in the history can be told apart.
  std::ofstream(path) << "mode: edge\nserver:\n  asn: 1\n";
  start_with_config(path);

  auto got = call("GET", "/api/config");
  ASSERT_EQ(got.status, 200);
  EXPECT_EQ(got.body["config"], "mode: edge\nserver:\n  asn: 1\n");
  EXPECT_EQ(got.body["config_path"], path);
  EXPECT_EQ(got.body["edge"], "ams1");

  auto r = push(kValidEdgeYaml);
  ASSERT_EQ(r.status, 200) << r.body.dump();
  EXPECT_EQ(r.body["status"], "written");
  EXPECT_EQ(r.body["config_path"], path);
  EXPECT_EQ(remote_admin_slurp(path), kValidEdgeYaml);
  // Owner access alone, for the new file as for the old copies, since a configuration can carry
  // the central secret.
  EXPECT_EQ(remote_admin_mode(path), 0600u);
  // No temporary file may be left beside the configuration once the push is done.
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));

  const std::filesystem::path history = dir.path() / "config-history";
  EXPECT_EQ(remote_admin_mode(history), 0700u);
  int copies = 0;
  for (const auto& e : std::filesystem::directory_iterator(history)) {
    ++copies;
    EXPECT_TRUE(e.path().filename().string().starts_with("edge.yaml."));
    EXPECT_EQ(remote_admin_slurp(e.path()), "mode: edge\nserver:\n  asn: 1\n");
    EXPECT_EQ(remote_admin_mode(e.path()), 0600u);
  }
  // One push leaves exactly one copy, and the loop has checked that it holds the old text.
  EXPECT_EQ(copies, 1);
  EXPECT_EQ(call("GET", "/api/config").body["config"], kValidEdgeYaml);
}

TEST_F(RemoteAdminTest, RefusedPushesLeaveTheFileAsItWas) {
  const std::string path = dir / "edge.yaml";
  std::ofstream(path) << kValidEdgeYaml;
  start_with_config(path);
  struct Case {
    const char* name;
    std::string body;
    std::string error_start;
  };
  // A list is sound YAML but has no keys, and is reported as invalid YAML all the same. The "load
  // refuses" text has both required keys and fails later, on its number. An empty expected start
  // matches any error, so for the last two cases the status is what counts.
  const Case cases[] = {
      {"list", base::Json{{"config", "- mode\n- server\n"}}.dump(), "invalid YAML: "},
      {"no mode", base::Json{{"config", "server:\n  asn: 1\n"}}.dump(), "config missing 'mode' field"},
      {"no server", base::Json{{"config", "mode: edge\n"}}.dump(), "config missing 'server' field"},
      {"broken yaml", base::Json{{"config", "mode: [edge\nserver: {"}}.dump(), "invalid YAML: "},
      {"load refuses", base::Json{{"config", "mode: edge\nserver:\n  asn: not-a-number\n"}}.dump(), "invalid config: "},
      {"empty config", base::Json{{"config", ""}}.dump(), ""},
      {"not json", "{config", ""},
  };
  for (const auto& c : cases) {
    auto r = call("POST", "/api/config", c.body);
    EXPECT_EQ(r.status, 400) << c.name;
    EXPECT_TRUE(r.body.value("error", "").starts_with(c.error_start)) << c.name << ": " << r.body.dump();
    EXPECT_EQ(remote_admin_slurp(path), kValidEdgeYaml) << c.name;
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp")) << c.name;
  }
  // Not even a history folder appears, so a refused push makes no copy of the old file.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "config-history"));
}

TEST_F(RemoteAdminTest, WithoutAStartedFileTheCandidatesAndTheStateFolderServe) {
  const std::string first = dir / "opt-a/config.yaml";
  const std::string second = dir / "opt-b/config.yaml";
  // Creates the folder of the first candidate but no file in it, so that candidate can be written
  // though not yet read.
  std::filesystem::create_directories(dir.path() / "opt-a");
  start({.config_candidates = {first, second}});

  // Neither candidate exists and there is no file beside the state file, so the read has nothing
  // to return.
  auto missing = call("GET", "/api/config");
  EXPECT_EQ(missing.status, 500);
  EXPECT_TRUE(missing.body.value("error", "").starts_with("failed to read config: ")) << missing.body.dump();

  // With no candidate present, reading falls back to the file in the state folder.
  std::ofstream(dir / "config.yaml") << "beside the state file\n";
  auto beside = call("GET", "/api/config");
  EXPECT_EQ(beside.body["config_path"], dir / "config.yaml");
  EXPECT_EQ(beside.body["config"], "beside the state file\n");

  auto r = push(kValidEdgeYaml);
  ASSERT_EQ(r.status, 200) << r.body.dump();
  // Writing does not follow the reading fallback: the push goes to the first candidate and leaves
  // the file in the state folder alone. From then on the first candidate is also the one that is
  // read.
  EXPECT_EQ(r.body["config_path"], first);
  EXPECT_EQ(remote_admin_slurp(dir / "config.yaml"), "beside the state file\n");
  EXPECT_EQ(call("GET", "/api/config").body["config_path"], first);
}

// ---- restart and re-link ----

TEST_F(RemoteAdminTest, RestartAnswersThenEndsTheProcess) {
  start({});
  auto r = call("POST", "/api/restart");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, (base::Json{{"status", "restarting"}}));
  // The counter shows that the process would have been ended, and just once.
  EXPECT_EQ(ends.load(), 1);
  EXPECT_TRUE(logs.contains("Restart requested from central - exiting for systemd restart"));
}

TEST_F(RemoteAdminTest, RelinkEnsuresTheCentralNeighbourAndBouncesIt) {
  start({});
  // The neighbour is put in place first, so the first call finds it, adds nothing and does the
  // reset alone.
  ASSERT_TRUE(bgp->add_ibgp_neighbor(root, "10.0.0.1", "Central RR", "Central Route Reflector"));

  auto kept = call("POST", "/api/relink-central");
  ASSERT_EQ(kept.status, 200) << kept.body.dump();
  EXPECT_EQ(kept.body["status"], "relinked");
  EXPECT_EQ(kept.body["central"], "10.0.0.1");
  EXPECT_EQ(kept.body["re_added"], false);
  EXPECT_EQ(kept.body["reset"], true);
  EXPECT_EQ(kept.body["note"], "central RR neighbor bounced; the iBGP session is re-establishing");

  // With the neighbour gone, the same call has to add it again, under the same name, before the
  // reset.
  ASSERT_TRUE(bgp->remove_neighbor(root, "10.0.0.1"));
  auto readded = call("POST", "/api/relink-central");
  EXPECT_EQ(readded.body["re_added"], true);
  EXPECT_EQ(readded.body["reset"], true);
  auto n = bgp->get_neighbor(root, "10.0.0.1");
  ASSERT_TRUE(n);
  EXPECT_EQ(n->name, "Central RR");

  // A failed reset is not an error for the caller: the neighbour is in place, so the answer stays
  // 200 and the note gives the reason.
  fake->fail("hard_reset", "session busy");
  auto skipped = call("POST", "/api/relink-central");
  EXPECT_EQ(skipped.status, 200);
  EXPECT_EQ(skipped.body["reset"], false);
  EXPECT_EQ(skipped.body["note"],
            "central RR neighbor ensured; hard reset skipped (session busy) — the session will come up on the next "
            "connect retry");

  // Removed again so that the call has to add it. That failure does count, with a 502, because no
  // neighbour is left to connect.
  ASSERT_TRUE(bgp->remove_neighbor(root, "10.0.0.1"));
  fake->fail("add_peer", "speaker refused");
  auto refused = call("POST", "/api/relink-central");
  EXPECT_EQ(refused.status, 502);
  EXPECT_TRUE(refused.body.value("error", "").starts_with("re-add central RR neighbor: ")) << refused.body.dump();
}

TEST_F(RemoteAdminTest, RelinkWithoutACentralIsRefused) {
  // The constructor already built a server with a central address, so a second one is built from
  // the changed configuration. This has to come before start(), which hands over the server.
  cfg.edge.central_rr.clear();
  edge = &make_edge();
  start({});
  auto r = call("POST", "/api/relink-central");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body["error"], "this edge has no central RR configured");
}

// ---- self-update ----

class SelfUpdateTest : public RemoteAdminTest {
 protected:
  SelfUpdateTest() {
    // An executable that answers -version with 0, plus bytes of our own.
    new_binary = "#!/bin/sh\necho 'cv-bgp 9.9.9 (built test)'\nexit 0\n";
    start({});
  }
  // Each call sets the answer for the same path, so a loop can serve one case after another. An
  // empty header value means that the checksum header is left out, not sent empty.
  void serve(std::string body, std::string header, int status = 200) {
    test::HttpStub::Headers headers{{"Content-Type", "application/octet-stream"}};
    if (!header.empty()) headers.emplace_back("X-Checksum-SHA256", header);
    stub.on("GET", "/download/cv-bgp", {.status = status, .body = std::move(body), .headers = headers});
  }
  // The digest here is the one the caller of the update asks for; the one in the download's header
  // is set separately by serve().
  RemoteAnswer update(const std::string& sha, std::string url = {}) {
    if (url.empty()) url = stub.url("/download/cv-bgp");
    return call("POST", "/api/update", base::Json{{"binary_url", url}, {"sha256", sha}}.dump());
  }
  // The counter is never reset, so a zero here covers the whole test up to this point.
  void expect_untouched(const std::string& what) {
    EXPECT_EQ(remote_admin_slurp(exe_path), "old executable") << what;
    EXPECT_FALSE(std::filesystem::exists(exe_path + ".new")) << what;
    EXPECT_EQ(ends.load(), 0) << what;
  }

  test::HttpStub stub;
  std::string new_binary;
};

TEST_F(SelfUpdateTest, MatchingDigestsReplaceTheExecutable) {
  // Header and request carry the same digest, and it is that of the served bytes: all three have
  // to agree.
  const std::string sha = crypto::sha256_hex(new_binary);
  serve(new_binary, sha);
  auto r = update(sha);
  ASSERT_EQ(r.status, 200) << r.body.dump();
  EXPECT_EQ(r.body["status"], "updated");
  EXPECT_EQ(r.body["bytes"], new_binary.size());
  EXPECT_EQ(crypto::sha256_hex(remote_admin_slurp(exe_path)), sha);
  // The new file must be executable like the old one, although it came in as a plain download.
  EXPECT_EQ(remote_admin_mode(exe_path), 0755u);
  EXPECT_FALSE(std::filesystem::exists(exe_path + ".new"));
  EXPECT_EQ(ends.load(), 1);
  // The request to the download server must not carry the edge secret.
  EXPECT_TRUE(stub.requests().at(0).header("X-Edge-Secret").empty());
}

TEST_F(SelfUpdateTest, EveryFailureLeavesTheRunningExecutable) {
  const std::string sha = crypto::sha256_hex(new_binary);
  std::string upper = sha;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string other = crypto::sha256_hex("something else");
  const std::string failing = "#!/bin/sh\nexit 3\n";
  const std::string silent = "#!/bin/sh\nexit 0\n";  // passes a test of the exit status alone
  // The header is the digest the download server sends and body_sha the one in the update request,
  // so each can be wrong on its own.
  struct Case {
    const char* name;
    std::string body;
    std::string header;
    int download_status;
    std::string body_sha;
    int status;
    std::string error;
  };
  // An upper-case digest in the request is refused with 400 for its form, while in the header it
  // is a mismatch with 500. The last two scripts have correct digests in both places, so they get
  // as far as the self-test: one fails by its exit status 3, the other exits with 0 but prints no
  // version line.
  const Case cases[] = {
      {"404", "gone", sha, 404, sha, 502, "download returned 404"},
      {"no header", new_binary, "", 200, sha, 500, "checksum mismatch"},
      {"upper-case header", new_binary, upper, 200, sha, 500, "checksum mismatch"},
      {"wrong body digest", new_binary, sha, 200, other, 500, "checksum mismatch"},
      {"upper-case body digest", new_binary, sha, 200, upper, 400, "sha256 must be 64 lower-case hexadecimal digits"},
      {"fails -version", failing, crypto::sha256_hex(failing), 200, crypto::sha256_hex(failing), 500,
       "binary self-test failed: exit status 3"},
      {"exits 0 without the version line", silent, crypto::sha256_hex(silent), 200, crypto::sha256_hex(silent), 500,
       "binary self-test failed: its -version output does not begin with \"cv-bgp\""},
  };
  for (const auto& c : cases) {
    serve(c.body, c.header, c.download_status);
    auto r = update(c.body_sha);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body.dump();
    EXPECT_EQ(r.body.value("error", ""), c.error) << c.name;
    expect_untouched(c.name);
  }
  // Without the header the answer reports an empty expected digest, next to the actual one of the
  // downloaded bytes.
  serve(new_binary, "");
  auto mismatch = update(sha);
  EXPECT_EQ(mismatch.body["expected"], "");
  EXPECT_EQ(mismatch.body["actual"], sha);
}

TEST_F(SelfUpdateTest, AScriptWithTheWrongDigestNeverRuns) {
  // The script would create this file if it were run, even for the version check.
  const std::string marker = dir / "ran";
  const std::string script = "#!/bin/sh\ntouch '" + marker + "'\n";
  const std::string wrong = crypto::sha256_hex("not the script");
  // Header and request agree on the same wrong digest, so the digest computed from the download is
  // what has to stop it.
  serve(script, wrong);
  auto r = update(wrong);
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body["error"], "checksum mismatch");
  EXPECT_EQ(r.body["actual"], crypto::sha256_hex(script));
  EXPECT_FALSE(std::filesystem::exists(marker));
  expect_untouched("wrong digest");
}

TEST_F(SelfUpdateTest, BadRequestsAndUnreachableDownloads) {
  const std::string sha = crypto::sha256_hex(new_binary);
  // A port of the case's own on an address of its own: nothing listens there.
  const test::CaseLoopback loop{test::LoopbackNet::kEdgeRemoteAdmin};
  const std::string closed = fmt::format("{}:{}", loop.address(1), loop.port(0));
  struct Case {
    const char* name;
    std::string body;
    int status;
    std::string error_start;
  };
  // The first four are refused from the request alone with 400. The last is well formed and fails
  // when connecting, which gives 502.
  const Case cases[] = {
      {"no url", base::Json{{"sha256", sha}}.dump(), 400, "'binary_url' is required"},
      {"ftp url", base::Json{{"binary_url", fmt::format("ftp://{}/x", loop.address(1))}, {"sha256", sha}}.dump(), 400,
       "binary_url must be an http or https address"},
      {"no digest", base::Json{{"binary_url", stub.url("/download/cv-bgp")}}.dump(), 400, "sha256 must be"},
      {"not json", "[1", 400, ""},
      {"nobody listening", base::Json{{"binary_url", fmt::format("http://{}/cv-bgp", closed)}, {"sha256", sha}}.dump(),
       502, "download failed: "},
  };
  for (const auto& c : cases) {
    auto r = call("POST", "/api/update", c.body);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body.dump();
    EXPECT_TRUE(r.body.value("error", "").starts_with(c.error_start)) << c.name << ": " << r.body.dump();
    expect_untouched(c.name);
  }
}

}  // namespace
}  // namespace cvbgp::edge
