// Deploy templates and BGP policy templates through the running daemon: a
// signed-in operator (and an admin key) on loopback, the state file read
// back after each change, and restarts on the same files.
#include <signal.h>

#include <cctype>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/chrono_literals.hpp"
#include "crypto/digest.hpp"
#include "support/central_sign_in.hpp"
#include "support/daemon.hpp"
#include "support/eventually.hpp"
#include "support/http_stub.hpp"
#include "support/http_test_client.hpp"
#include "support/loopback.hpp"
#include "support/oauth_provider.hpp"
#include "support/process.hpp"
#include "support/standin_sign_in.hpp"

namespace cvbgp::test {
namespace {

using OrderedJson = nlohmann::ordered_json;

// Written out as a constant, so the check of the empty template does not depend on
// crypto::sha256_hex as the other hash checks do.
constexpr const char* kEmptySha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
// The introspection stub gives the same answer whatever key it is asked about, so what tests see
// of this key is the name in that answer, ci-robot.
constexpr const char* kAdminKey = "cvadm_templates_test_key_0123456789";
// The path form of kBuiltInNames[1]: %20 is a space and %E2%80%94 the three UTF-8 bytes of the
// dash.
constexpr const char* kFullTable = "/api/bgp-templates/Customer%20%E2%80%94%20Full%20Table";

// In the order the daemon lists them: customer, then peer, then upstream, and by name within a
// role. Tests compare by index, so the order here matters.
const std::vector<std::string> kBuiltInNames = {"Customer \u2014 Default Route", "Customer \u2014 Full Table",
                                                "Peer \u2014 Settlement-Free", "Upstream \u2014 Standard Transit"};

// Every byte but letters and digits percent-encoded.
std::string path_segment(std::string_view name) {
  std::string out;
  // The loop variable is unsigned because std::isalnum is undefined for negative values, which the
  // bytes of the dash would be where char is signed. A dash becomes %E2%80%94, a space %20.
  for (unsigned char c : name) out += std::isalnum(c) ? std::string(1, static_cast<char>(c)) : fmt::format("%{:02X}", c);
  return out;
}

// Runs the daemon on a temporary directory that outlives each process, so a test can stop it, read
// or rewrite state.json, and start it again on the same files. Requests go through call(), which
// signs in with either the operator's cookie or the admin key; the daemon records which one made a
// change, and tests read that back as updated_by.
class DaemonTemplates : public ::testing::Test {
 protected:
  void SetUp() override {
    // Registered before any start(), so the key can be checked from the first request on. The name
    // given here is what later appears as updated_by for changes made with the key.
    control_plane.on("GET", "/bgp/admin-key/introspect",
                     {.status = 200, .body = R"({"success":true,"data":{"valid":true,"name":"ci-robot"}})"});
  }

  void TearDown() override { stop(); }

  // Starts the daemon on the test's files and signs in.
  void start() {
    // The placeholders are numbered and out of order: router_id, near the top, takes the last
    // argument, {6}. The control plane endpoint is the stub, which is where admin keys are looked
    // up.
    auto yaml = fmt::format(
        "logging:\n  format: json\n  level: debug\n"
        "server:\n  asn: 65550\n  router_id: {6}\n  listen_port: -1\n"
        "admin:\n  listen: 127.0.0.1:0\n"
        "control_plane:\n  enabled: true\n  endpoint: {0}\n  secret: cp-shared-secret\n"
        "oauth:\n  client_id: {1}\n  client_secret: {2}\n  auth_url: {3}\n  token_url: {4}\n  userinfo_url: {5}\n",
        control_plane.url(), provider.options().client_id, provider.options().client_secret, provider.auth_url(),
        provider.token_url(), provider.userinfo_url(), CaseLoopback(LoopbackNet::kCmdTemplates).address(1));
    daemon = start_daemon(dir, yaml);
    sign_in_to_bound_central(*daemon, admin_port, cookie);
  }

  void stop() { stop_central(daemon); }

  // The directory stays, so state.json carries over. start() signs in again because the new
  // process may be bound to another port and the old cookie belongs to the earlier run.
  void restart() {
    stop();
    start();
  }

  struct Answer {
    int status = 0;
    OrderedJson body;
    std::string text;
  };

  Answer call(std::string_view method, std::string_view target, std::string body = "", bool with_key = false) {
    std::vector<std::pair<std::string, std::string>> headers = {{"Content-Type", "application/json"}};
    // Sends one credential or the other, not both, so updated_by shows without doubt which of them
    // the daemon used.
    if (with_key)
      headers.emplace_back("X-CV-Admin-Key", kAdminKey);
    else
      headers.emplace_back("Cookie", cookie);
    HttpConnection c(admin_port, 20s);
    EXPECT_TRUE(c.connected());
    auto r = c.request(method, target, headers, std::move(body));
    EXPECT_TRUE(r) << method << " " << target;
    if (!r) return {};
    Answer a{r->status, OrderedJson(), r->body};
    // An empty body, as with a 204, leaves the JSON null and is not treated as a parse error. Text
    // that is not JSON becomes a discarded value; the raw text is kept for failure messages and
    // exact comparisons.
    if (!r->body.empty()) a.body = OrderedJson::parse(r->body, nullptr, false);
    return a;
  }

  // The name goes into the path without encoding, so it suits only names made of characters that
  // need none. Names with spaces or dashes beyond ASCII go through path_segment().
  Answer put_content(const std::string& name, const std::string& content, bool with_key = false) {
    return call("PUT", "/api/templates/" + name, OrderedJson{{"content", content}}.dump(), with_key);
  }

  std::vector<std::string> listed_names(const std::string& target) {
    std::vector<std::string> out;
    auto list = call("GET", target);
    EXPECT_EQ(list.status, 200) << list.text;
    EXPECT_TRUE(list.body.is_array()) << list.text;
    // Keeps the order of the answer, so comparing the result with a list also checks the sorting.
    for (const auto& t : list.body) out.push_back(t.value("name", ""));
    return out;
  }

  OrderedJson state_file() const {
    std::ifstream in(dir.file("state.json"), std::ios::binary);
    // A missing file reads as empty text, which parses to a discarded value; tests that need the
    // file check is_object() first. The ordered JSON type keeps members as written, so comparing
    // dumps also checks their order.
    std::string text{std::istreambuf_iterator<char>(in), {}};
    return OrderedJson::parse(text, nullptr, false);
  }

  OAuthProvider provider;
  HttpStub control_plane;
  TempDir dir;
  std::uint16_t admin_port = 0;
  std::string cookie;
  // Declared last and so destroyed first, before the directory and the stubs the process works
  // with.
  std::unique_ptr<Process> daemon;
};

TEST_F(DaemonTemplates, DeployTemplateNamesAndContentLimits) {
  start();
  struct Case {
    std::string name;
    int status;
  };
  // The pattern is one leading letter or digit plus up to 63 more characters, so 64 is the longest
  // name and 65 is refused. A dot, dash or underscore is allowed later in the name but not at its
  // start.
  const std::vector<Case> cases = {
      {std::string(64, 'n'), 200}, {std::string(65, 'n'), 400}, {".dot", 400}, {"-dash", 400}, {"_under", 400},
      {"ok.conf_1-2", 200},
  };
  for (const auto& c : cases) {
    auto a = put_content(c.name, "x");
    EXPECT_EQ(a.status, c.status) << c.name << ": " << a.text;
    if (c.status == 400) {
      EXPECT_EQ(a.body["error"], "template name must match [A-Za-z0-9][A-Za-z0-9._-]{0,63}") << c.name;
    }
  }
  EXPECT_EQ(call("PUT", "/api/templates/bad", "{not json").status, 400);
  EXPECT_EQ(call("PUT", "/api/templates/bad", R"({"content": 5})").status, 400);
  // Neither refused PUT may leave a half-made template behind.
  EXPECT_EQ(call("GET", "/api/templates/bad").status, 404);

  // Exactly 256 KiB is stored; one byte more is refused and the stored one stays.
  const std::string largest(262144, 'c');
  auto stored = put_content("big", largest);
  ASSERT_EQ(stored.status, 200) << stored.text;
  EXPECT_EQ(stored.body["name"], "big");
  EXPECT_EQ(stored.body["sha256"], crypto::sha256_hex(largest));
  // Filled with a different letter from the stored one, so the content read back below shows which
  // of the two survived. The limit counts the decoded content, not the request: the accepted PUT
  // was 262,158 bytes long, 14 more than its content, because of the JSON around it.
  auto refused = put_content("big", std::string(262145, 'd'));
  EXPECT_EQ(refused.status, 413);
  EXPECT_EQ(refused.body["error"], "template content exceeds 256 KiB");
  auto kept = call("GET", "/api/templates/big");
  ASSERT_EQ(kept.status, 200);
  EXPECT_EQ(kept.body["content"], largest);
  EXPECT_EQ(kept.body["size"], 262144);

  // {} stores an empty template.
  auto empty = call("PUT", "/api/templates/empty", "{}");
  ASSERT_EQ(empty.status, 200) << empty.text;
  EXPECT_EQ(empty.body["sha256"], kEmptySha256);
  auto got = call("GET", "/api/templates/empty");
  EXPECT_EQ(got.body["size"], 0);
  EXPECT_EQ(got.body["content"], "");
  // Changes made with the cookie are recorded under this name, those made with the key under the
  // name from introspection.
  EXPECT_EQ(got.body["updated_by"], "local-operator");
}

TEST_F(DaemonTemplates, DeployTemplateLifecycle) {
  start();
  // The hash is the SHA-256 of the content bytes, multi-byte text included.
  const std::string text = "interfaces {\n  ge-0/0/0 { description \"caf\xc3\xa9 \xe2\x80\x94 uplink\"; }\n}\n";
  auto first = put_content("site.conf", "old");
  ASSERT_EQ(first.status, 200);
  // Replaced with the key after being created with the cookie, so the listing must show the last
  // writer, ci-robot, and not the first.
  auto replaced = put_content("site.conf", text, /*with_key=*/true);
  ASSERT_EQ(replaced.status, 200) << replaced.text;
  EXPECT_EQ(replaced.body["sha256"], crypto::sha256_hex(text));
  EXPECT_NE(replaced.body["updated_at"], first.body["updated_at"]);

  auto list = call("GET", "/api/templates");
  ASSERT_EQ(list.body.size(), 1u) << list.text;
  // Comparing dumps fixes the member order and shows that the listing leaves the content out. The
  // size counts bytes, not characters: the accented letter takes two and the dash three.
  EXPECT_EQ(list.body[0].dump(), OrderedJson({{"name", "site.conf"},
                                       {"sha256", crypto::sha256_hex(text)},
                                       {"size", text.size()},
                                       {"updated_at", replaced.body["updated_at"]},
                                       {"updated_by", "ci-robot"}})
                                     .dump());

  // The names differ only in their second character, put in out of order. By byte value the order
  // is - (2D), . (2E), 0 (30), A (41), _ (5F), a (61), which a locale or case-blind sort would not
  // give.
  for (const char* n : {"aa", "a_", "aA", "a0", "a.x", "a-x"}) ASSERT_EQ(put_content(n, n).status, 200) << n;
  EXPECT_EQ(listed_names("/api/templates"),
            (std::vector<std::string>{"a-x", "a.x", "a0", "aA", "a_", "aa", "site.conf"}));

  auto deleted = call("DELETE", "/api/templates/aa");
  EXPECT_EQ(deleted.status, 204);
  EXPECT_EQ(deleted.text, "");
  auto again = call("DELETE", "/api/templates/aa");
  EXPECT_EQ(again.status, 404);
  EXPECT_EQ(again.body["error"], "template not found");
  // A name that PUT would refuse with 400 is simply not found on GET.
  auto dots = call("GET", "/api/templates/..x");
  EXPECT_EQ(dots.status, 404);
  EXPECT_EQ(dots.body["error"], "template not found");

  // The deployer group stays closed until its guard lands.
  EXPECT_EQ(call("GET", "/api/deployer/templates").status, 401);
}

TEST_F(DaemonTemplates, DeployTemplatesSurviveARestartAsStored) {
  start();
  // A change elsewhere saves the file: no templates, no key.
  ASSERT_EQ(call("DELETE", kFullTable).status, 200);
  // Deleting a BGP template made the daemon write the file, so a missing section here means it was
  // left out, not that nothing was saved yet.
  auto file = state_file();
  ASSERT_TRUE(file.is_object());
  EXPECT_FALSE(file.contains("deploy_templates")) << file.dump();

  ASSERT_EQ(put_content("b.conf", "bee").status, 200);
  ASSERT_EQ(put_content("a.conf", "ay", true).status, 200);
  auto before = call("GET", "/api/templates");
  ASSERT_EQ(before.body.size(), 2u);
  file = state_file();
  ASSERT_EQ(file["deploy_templates"].size(), 2u);
  // a.conf was stored second but comes first, so the file is sorted by name like the listing.
  EXPECT_EQ(file["deploy_templates"][0]["name"], "a.conf");
  EXPECT_EQ(file["deploy_templates"][0]["content"], "ay");
  EXPECT_EQ(file["deploy_templates"][1]["updated_by"], "local-operator");

  restart();
  // Compares whole entries, so hashes, sizes, times and authors must come back unchanged and not
  // be made anew at load.
  EXPECT_EQ(call("GET", "/api/templates").body, before.body);
  EXPECT_TRUE(daemon->wait_for_output("Deploy templates restored", kLineWait));

  // An entry the library would refuse is skipped; the rest load as stored.
  stop();
  // Edited while the daemon is down, so that no save of its own can overwrite the added entries.
  file = state_file();
  // The leading dot breaks the name rule that PUT enforces, and loading must apply the same rule.
  file["deploy_templates"].push_back(OrderedJson{{"name", ".hidden"}, {"content", "h"}, {"sha256", "x"}, {"size", 1}});
  file["deploy_templates"].push_back(
      OrderedJson{{"name", "z.conf"}, {"content", "zed"}, {"sha256", "as-stored"}, {"size", 42},
           {"updated_at", "2026-03-04T05:06:07.5Z"}});
  { std::ofstream(dir.file("state.json"), std::ios::trunc) << file.dump(2); }
  // The temporary stream above is closed at the end of its statement, so the file is complete
  // before the daemon reads it.
  start();
  EXPECT_EQ(listed_names("/api/templates"), (std::vector<std::string>{"a.conf", "b.conf", "z.conf"}));
  auto z = call("GET", "/api/templates/z.conf");
  // The stored hash is no digest and 42 is not the length of "zed", which is 3. Getting both back
  // shows that loading takes these fields as they are and does not recompute them.
  EXPECT_EQ(z.body["sha256"], "as-stored");
  EXPECT_EQ(z.body["size"], 42);
  EXPECT_EQ(z.body["updated_at"], "2026-03-04T05:06:07.5Z");
  EXPECT_EQ(call("GET", "/api/templates/.hidden").status, 404);
}

TEST_F(DaemonTemplates, BGPTemplatesStartWithTheBuiltIns) {
  start();
  auto list = call("GET", "/api/bgp-templates");
  ASSERT_EQ(list.status, 200);
  // An assertion, not an expectation, because the checks below index the list up to 3.
  ASSERT_EQ(list.body.size(), 4u) << list.text;
  const std::vector<std::string> descriptions = {
      "Customer taking a default route only (EXPORT-DEFAULT[-V6]).",
      "Standard BGP customer: full table out, /24+/48 import ceiling, bogons rejected.",
      "IX / settlement-free peer: PEER-EXPORT (our aggregates + customer cone), not re-advertised to transit.",
      "Standard transit: export CORV/CORV6 + customer & internal routes, remove-private.",
  };
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(list.body[i]["name"].get<std::string>(), kBuiltInNames[i]);
    EXPECT_EQ(list.body[i]["description"].get<std::string>(), descriptions[i]);
    EXPECT_EQ(list.body[i]["built_in"], true);
  }
  EXPECT_EQ(list.body[3]["export_communities"], OrderedJson::array({"CUSTOMER_ROUTES", "INTERNAL_ROUTES"}));
  // A field that is not set is left out of the answer altogether, not sent as an empty string.
  EXPECT_FALSE(list.body[3].contains("export_mode"));

  auto one = call("GET", kFullTable);
  ASSERT_EQ(one.status, 200) << one.text;
  EXPECT_EQ(one.body["export_mode"], "full");
  EXPECT_EQ(one.body["import_max_len_v4"], 24);
  // "Customer" is the beginning of two built-in names, but a lookup needs the whole name.
  EXPECT_EQ(call("GET", "/api/bgp-templates/Customer").status, 404);
}

TEST_F(DaemonTemplates, BGPTemplatePutAndDelete) {
  start();
  auto capital = call("PUT", "/api/bgp-templates/x", R"({"role":"Customer"})");
  EXPECT_EQ(capital.status, 400);
  EXPECT_EQ(capital.body["error"], "role must be customer, peer, or upstream");
  // A time that cannot be parsed refuses the PUT, even though a valid one would be replaced
  // anyway.
  EXPECT_EQ(call("PUT", "/api/bgp-templates/x", R"({"role":"peer","updated_at":"garbage"})").status, 400);
  EXPECT_EQ(call("GET", "/api/bgp-templates/x").status, 404);

  // The path names the template; a time in the body is replaced by now.
  auto named = call("PUT", "/api/bgp-templates/Path%20Name",
                    R"({"name":"Body Name","role":"peer","as_set":"AS-X","updated_at":"2001-01-01T00:00:00Z"})");
  ASSERT_EQ(named.status, 200) << named.text;
  EXPECT_EQ(named.body["status"], "saved");
  EXPECT_EQ(named.body["template"]["name"], "Path Name");
  EXPECT_NE(named.body["template"]["updated_at"], "2001-01-01T00:00:00Z");
  // Times in this form sort as text, so this holds for a timestamp from 2026 or later: "2026-" is
  // a prefix of one from that year and therefore smaller.
  EXPECT_GT(named.body["template"]["updated_at"].get<std::string>(), "2026-");
  EXPECT_EQ(call("GET", "/api/bgp-templates/Body%20Name").status, 404);
  EXPECT_EQ(call("GET", "/api/bgp-templates/Path%20Name").body["as_set"], "AS-X");

  // Replacing a built-in without built_in: omitted fields are gone.
  auto replaced = call("PUT", kFullTable, R"({"role":"customer","export_mode":"full"})");
  ASSERT_EQ(replaced.status, 200) << replaced.text;
  auto t = call("GET", kFullTable).body;
  // A PUT replaces the template as a whole and does not merge. The description, the import limit
  // and the built_in mark are gone, and only the sent fields, the name and the new time remain.
  EXPECT_EQ(t.dump(), OrderedJson({{"name", kBuiltInNames[1]},
                            {"role", "customer"},
                            {"export_mode", "full"},
                            {"updated_at", replaced.body["template"]["updated_at"]}})
                          .dump());
  // The section in the file is an object keyed by name, and each value repeats the name inside.
  EXPECT_EQ(state_file()["bgp_templates"][kBuiltInNames[1]].dump(), t.dump());

  // Same role: names in byte order, capitals first.
  ASSERT_EQ(call("PUT", "/api/bgp-templates/another", R"({"role":"peer"})").status, 200);
  auto names = listed_names("/api/bgp-templates");
  // Role comes before name, so "Path Name" follows both customers. Among the peers "Pa" sorts
  // before "Pe", and "another" comes last because lower-case letters have higher byte values than
  // capitals.
  EXPECT_EQ(names, (std::vector<std::string>{kBuiltInNames[0], kBuiltInNames[1], "Path Name", kBuiltInNames[2],
                                             "another", kBuiltInNames[3]}));

  for (const auto& n : names) {
    auto d = call("DELETE", "/api/bgp-templates/" + path_segment(n));
    EXPECT_EQ(d.status, 200) << n;
    EXPECT_EQ(d.text, R"({"status":"deleted"})");
  }
  EXPECT_EQ(call("DELETE", kFullTable).status, 404);
  EXPECT_EQ(call("GET", "/api/bgp-templates").text, "[]");
  // With the last template gone the section is dropped from the file, not written as an empty
  // object.
  EXPECT_FALSE(state_file().contains("bgp_templates"));

  restart();
  // A file without the section looks like a first start, so deleting all the templates lasts only
  // until the next restart, when the built-ins come back.
  EXPECT_EQ(listed_names("/api/bgp-templates"), kBuiltInNames);
}

TEST_F(DaemonTemplates, BGPTemplateSectionsAsStored) {
  // Members "" and null are skipped; the others load.
  dir.write("state.json", R"({"bgp_templates": {"": {"role": "peer"}, "nothing": null,
                                               "Kept": {"role": "upstream", "as_set": "AS-KEPT"}}})");
  start();
  // A section that loads takes the place of the built-ins: none of the four is added next to
  // "Kept".
  EXPECT_EQ(listed_names("/api/bgp-templates"), std::vector<std::string>{"Kept"});
  stop();

  // A section that does not decode: logged and replaced by the built-ins in
  // the listing; the file keeps it as stored until the templates change.
  dir.write("state.json", R"({"bgp_templates": {"Broken": {"role": 7}}})");
  start();
  // Looked up without waiting: the section is read during start-up, so the line must be there by
  // the time signing in has finished.
  EXPECT_NE(daemon->err().find("Failed to parse persisted BGP templates"), std::string::npos) << daemon->err();
  EXPECT_EQ(listed_names("/api/bgp-templates"), kBuiltInNames);
  // A deploy template change also writes state.json, which makes it a save that does not touch the
  // BGP templates.
  ASSERT_EQ(put_content("trigger", "save").status, 200);
  EXPECT_EQ(state_file()["bgp_templates"].dump(), R"({"Broken":{"role":7}})") << state_file().dump();
  ASSERT_EQ(call("PUT", "/api/bgp-templates/another", R"({"role":"peer"})").status, 200);
  auto section = state_file()["bgp_templates"];
  ASSERT_TRUE(section.is_object()) << state_file().dump();
  // The four built-ins that stood in for the broken section plus "another". The first real change
  // writes the whole set in memory, and the undecoded section is lost then.
  EXPECT_EQ(section.size(), 5u);
  EXPECT_TRUE(section.contains("another"));
  EXPECT_FALSE(section.contains("Broken"));
}

}  // namespace
}  // namespace cvbgp::test
