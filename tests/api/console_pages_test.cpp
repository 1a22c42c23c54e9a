// The console's page data and templates, rendered as the daemon renders
// them: the frame's sidebar line, the user name handed to scripts, the title
// rule, the edge record without its secret, and the sign-in page.
#include <algorithm>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/auth/session_user.hpp"
#include "api/console/console_page.hpp"
#include "api/console/console_routes.hpp"
#include "api/console/page_data.hpp"
#include "embedded/admin_site.hpp"

namespace cvbgp::api::console {
namespace {

// Parses the templates embedded in the binary, so the tests render what is built in. The checks
// are EXPECT and not ASSERT because ASSERT can only return from a void function. A failed parse is
// recorded and an empty set is returned.
http::TemplateSet console_templates() {
  auto tree = embedded::admin_site().sub("templates");
  EXPECT_TRUE(tree) << tree.error().message();
  auto set = http::TemplateSet::parse(*tree);
  EXPECT_TRUE(set) << set.error().message();
  return set ? std::move(*set) : http::TemplateSet{};
}

// Returns the text after the first `open` up to the next `close`. With no `open` it returns a
// "<missing ...>" marker, so a failed comparison names the markup that was not found. With no
// `close` the length runs past the end and substr gives the rest of the text.
std::string console_text_between(const std::string& text, const std::string& open, const std::string& close) {
  auto start = text.find(open);
  if (start == std::string::npos) return "<missing " + open + ">";
  start += open.size();
  return text.substr(start, text.find(close, start) - start);
}

// Renders one page per row and reads back two places in the frame: the sidebar line, escaped as
// HTML, and the user name, escaped as JSON for scripts.
TEST(ConsolePageData, SidebarLineAndUserOfTheFrame) {
  struct Case {
    std::string version;
    std::uint32_t asn;
    // nullopt leaves the request without a session user, and the script block then holds the JSON
    // word null, not an empty string.
    std::optional<std::string> user;
    std::string want_line;
    std::string want_user_script;
  };
  // An empty version falls back to v1 and an ASN of 0 drops the separator and the AS part, so {"",
  // 0} gives just "v1". The last row takes an ASN above 2147483647, which a signed 32-bit number
  // would turn negative, and markup in both texts.
  const std::vector<Case> cases = {
      {"1.4.2", 65550, "alice", "1.4.2 &middot; AS65550", R"("alice")"},
      {"", 65550, "alice", "v1 &middot; AS65550", R"("alice")"},
      {"1.4.2", 0, "alice", "1.4.2", R"("alice")"},
      {"", 0, std::nullopt, "v1", "null"},
      {"<b>v</b>", 4200000000u, "a\"b'</script><img src=x>", "&lt;b&gt;v&lt;/b&gt; &middot; AS4200000000",
       R"("a\"b'\u003c/script\u003e\u003cimg src=x\u003e")"},
  };
  const auto templates = console_templates();
  for (const auto& c : cases) {
    http::Request req;
    // page_data takes the user from the request, so the test stores one under the same key and
    // type that it looks up.
    if (c.user) req.set_value(std::string(kUserKey), SessionUser{.id = "cv_1", .username = *c.user, .role = "admin"});
    auto html = templates.render("peers.html", page_data(req, "Peer Management", {.version = c.version, .asn = c.asn}));
    ASSERT_TRUE(html) << html.error().message();
    EXPECT_EQ(console_text_between(*html, "<div class=\"sidebar-version\">", "</div>"), c.want_line) << c.version << " " << c.asn;
    // The extraction stops at the first closing script tag. A user name written raw would be cut
    // off at its own </script>, and the comparison would fail.
    EXPECT_EQ(console_text_between(*html, R"(<script type="application/json" id="cv-user">)", "</script>"),
              c.want_user_script);
  }
}

// The page's keys are merged over the base keys, so a page can add a key (peerIP) or replace one
// (version).
TEST(ConsolePageData, BaseKeysThenPageKeysThatMayReplaceThem) {
  http::Request req;
  req.set_value(std::string(kUserKey), SessionUser{.id = "cv_7", .username = "bob", .role = "admin"});
  // The frame info says version 2.0 and the page's own keys carry another version. The page's
  // value must win, while title, user and asn stay as the base set them.
  base::Json data = page_data(req, "Peer Detail", {.version = "2.0", .asn = 65001},
                              base::Json{{"peerIP", "192.0.2.1"}, {"version", "page's own"}});
  EXPECT_EQ(data["title"], "Peer Detail");
  EXPECT_EQ(data["user"]["Username"], "bob");
  EXPECT_EQ(data["asn"], 65001);
  EXPECT_EQ(data["peerIP"], "192.0.2.1");
  EXPECT_EQ(data["version"], "page's own");
  // Without a signed-in user, or with empty frame info, the keys are left out altogether. A
  // template or script has to test for presence, not for an empty value.
  EXPECT_FALSE(page_data(http::Request{}, "t", {}).contains("user"));
  EXPECT_FALSE(page_data(http::Request{}, "t", {}).contains("sidebarAS"));
}

// The file decides the title, not the text: dashboard.html shows its title bare, even as "Edge Not
// Found", and the other files get " - CV BGP Tool" added. A new page needs a row here.
TEST(ConsoleTemplates, EveryPageHasTheFrameAndItsTitleRule) {
  struct Case {
    std::string file;
    std::string title;
    std::string want_title;
    // True when the page carries the connection status text. The check compares both ways, so a
    // page marked false must not contain it.
    bool live;
  };
  // "System & Configuration" is the row that shows the title being HTML-escaped, as &amp;, before
  // the suffix is added.
  const std::vector<Case> cases = {
      {"dashboard.html", "cv-bgp Dashboard", "cv-bgp Dashboard", true},
      {"peers.html", "Peer Management", "Peer Management - CV BGP Tool", true},
      {"peer_detail.html", "Peer Detail", "Peer Detail - CV BGP Tool", true},
      {"routes.html", "Routes / Looking Glass", "Routes / Looking Glass - CV BGP Tool", true},
      {"communities.html", "BGP Communities", "BGP Communities - CV BGP Tool", false},
      {"edges.html", "Edge Daemons", "Edge Daemons - CV BGP Tool", true},
      {"edge_detail.html", "hou1 - Edge Management", "hou1 - Edge Management - CV BGP Tool", true},
      {"policies.html", "Policy Engine", "Policy Engine - CV BGP Tool", false},
      {"config.html", "System & Configuration", "System &amp; Configuration - CV BGP Tool", true},
      {"dashboard.html", "Edge Not Found", "Edge Not Found", true},
      {"routers.html", "Router Management", "Router Management - CV BGP Tool", true},
      {"router_detail.html", "Router Detail", "Router Detail - CV BGP Tool", true},
      {"setup.html", "POP Setup", "POP Setup - CV BGP Tool", true},
      {"waves.html", "Backbone Waves", "Backbone Waves - CV BGP Tool", true},
      {"shared_lists.html", "Shared Prefix Lists", "Shared Prefix Lists - CV BGP Tool", false},
      {"shared_filters.html", "Shared Firewall Filters", "Shared Firewall Filters - CV BGP Tool", false},
  };
  const auto templates = console_templates();
  for (const auto& c : cases) {
    // No user and no page keys are given, so the detail pages also have to render without their
    // record or id.
    auto html = templates.render(c.file, page_data(http::Request{}, c.title, {.version = "1", .asn = 65550}));
    ASSERT_TRUE(html) << c.file << ": " << html.error().message();
    EXPECT_EQ(console_text_between(*html, "<title>", "</title>"), c.want_title) << c.file;
    // Local fonts first, then the console's sheet; the shared scripts in order, then the page's.
    auto inter = html->find("/static/vendor/inter/inter.css");
    auto icons = html->find("/static/vendor/fontawesome/fontawesome.css");
    auto css = html->find("/static/css/app.css");
    // find returns npos, the largest value, for a missing text. A missing first or second sheet
    // therefore breaks one of the "<" comparisons, and the last term covers a missing app.css.
    EXPECT_TRUE(inter < icons && icons < css && css != std::string::npos) << c.file;
    auto app = html->find("/static/js/app.js");
    auto widget = html->find("/static/js/deployer-widget.js");
    // The page's own script: a file of its own after the shared ones.
    auto own = html->rfind("<script src=\"/static/js/");
    // rfind gives the start of the last script tag. If the page had no script of its own, that
    // would be the widget's tag, which starts before the widget path found inside it, so widget <
    // own would fail.
    EXPECT_TRUE(app < widget && widget < own && own != std::string::npos) << c.file;
    // Nothing the policy would have to run inline: each script element is a
    // file or data, and no element carries a handler attribute.
    static const std::regex script_open("<script([^>]*)>");
    // Walks over the opening script tags. A default-constructed iterator marks the end of the
    // matches.
    for (auto it = std::sregex_iterator(html->begin(), html->end(), script_open); it != std::sregex_iterator(); ++it) {
      // Group 1 is what stands between "<script" and ">", with its leading space. A bare <script>
      // gives an empty string, which matches neither allowed form.
      const std::string attrs = (*it)[1];
      // The test is on the start of the attributes, so src or type has to be the first one written
      // in the tag. Browsers do not execute a block of type application/json.
      EXPECT_TRUE(attrs.starts_with(" src=\"/static/js/") || attrs.starts_with(" type=\"application/json\""))
          << c.file << ": <script" << attrs << ">";
    }
    // Matches inside one tag: white space, "on", at least one more letter, then "=". So <img src=x
    // onerror= is found, while data-on= is not, because no space stands before its "on".
    static const std::regex handler_attribute(R"(<[a-zA-Z][^>]*\s[oO][nN][a-zA-Z]+\s*=)");
    std::smatch handler;
    EXPECT_FALSE(std::regex_search(*html, handler, handler_attribute)) << c.file << ": " << handler.str();
    // Searches the whole page text, so an absolute address in a link or an HTML comment fails as
    // well as one that loads something.
    EXPECT_EQ(html->find("http://") == std::string::npos && html->find("https://") == std::string::npos, true)
        << c.file << " names an outside address";
    EXPECT_NE(html->find("<link rel=\"icon\" href=\"/static/img/favicon.svg\""), std::string::npos) << c.file;
    EXPECT_EQ(html->find("<span class=\"ws-text\">Connecting...</span>") != std::string::npos, c.live) << c.file;
  }
}

// The markup the page scripts write is held to the same rule as the pages:
// no handler attribute, which the policy would refuse to run.
TEST(ConsoleScripts, WriteNoHandlerAttributes) {
  const auto& site = embedded::admin_site();
  static const std::regex handler_attribute(R"(<[a-zA-Z][^>]*\s[oO][nN][a-zA-Z]+\s*=)");
  const auto scripts = site.list(".js");
  // An empty list would let the loop below pass without having looked at a single script.
  EXPECT_FALSE(scripts.empty());
  for (const auto& path : scripts) {
    // Scripts outside static/js/, such as vendored ones, are not held to the rule.
    if (!path.starts_with("static/js/")) continue;
    const auto* file = site.find(path);
    ASSERT_NE(file, nullptr) << path;
    // The smatch keeps iterators into the searched string, so the text needs a named copy that
    // outlives the failure message.
    const std::string text(file->data);
    std::smatch handler;
    EXPECT_FALSE(std::regex_search(text, handler, handler_attribute)) << path << ": " << handler.str();
  }
}

// The id comes from the path as typed: it reaches the page script as a
// JSON string, in a data block, that cannot close the script element.
TEST(ConsoleTemplates, RouterPageCarriesItsIdAsAScriptString) {
  const auto templates = console_templates();
  // The id first closes the script element and then opens an image with a handler. Written raw, it
  // would become markup in the page.
  base::Json keys = {{"routerID", "rtr-1</script><img src=x onerror=\"window.__x=1\">"}};
  auto html = templates.render("router_detail.html", page_data(http::Request{}, "Router Detail", {}, keys));
  ASSERT_TRUE(html) << html.error().message();
  // Searched over the whole page, so the id may not turn up unescaped outside the data block
  // either.
  EXPECT_EQ(html->find("<img src=x"), std::string::npos);
  EXPECT_NE(html->find(R"(<script type="application/json" id="page-data">{"routerID": "rtr-1\u003c/script\u003e)"),
            std::string::npos);
}

// The setup wizard links to the wave registry only when the address is set,
// with the address as an escaped attribute value.
TEST(ConsoleTemplates, SetupPageLinksTheWaveRegistryOnlyWhenSet) {
  const auto templates = console_templates();
  // An empty string and a JSON null both count as unset, and the link element is then missing, not
  // rendered with an empty href.
  for (const base::Json& unset : {base::Json(""), base::Json(nullptr)}) {
    base::Json keys = {{"waveRegistryURL", unset}};
    auto html = templates.render("setup.html", page_data(http::Request{}, "POP Setup", {}, keys));
    ASSERT_TRUE(html) << html.error().message();
    EXPECT_EQ(html->find("id=\"wave-registry\""), std::string::npos);
  }
  // The & in the query is the character that needs escaping: pop=fra&view=all becomes
  // pop=fra&amp;view=all, and the rest of the address is unchanged.
  base::Json keys = {{"waveRegistryURL", "https://cp.example.net/waves?pop=fra&view=all"}};
  auto html = templates.render("setup.html", page_data(http::Request{}, "POP Setup", {}, keys));
  ASSERT_TRUE(html) << html.error().message();
  EXPECT_NE(html->find(R"(<a id="wave-registry" href="https://cp.example.net/waves?pop=fra&amp;view=all")"), std::string::npos);
}

// Checks the record first and then the rendered page, since the record goes into the page's data
// and would carry the secret with it.
TEST(ConsoleTemplates, EdgePageHoldsTheRecordButNotItsSecret) {
  bgp::Edge edge{.id = "edge-hou1-1", .name = "Houston <Edge>", .short_name = "hou1", .location = "Houston",
                 .peer_ip = "192.0.2.9", .asn = 65550, .is_enabled = true, .api_url = "https://hou1.example:8081",
                 .api_secret = "s3cret-never-shown"};
  base::Json record = edge_page_record(edge);
  // The key itself is absent, not blanked. HasAPISecret tells the page whether one is stored, and
  // it follows from the string being non-empty.
  EXPECT_FALSE(record.contains("APISecret"));
  EXPECT_EQ(record["HasAPISecret"], true);
  edge.api_secret.clear();
  EXPECT_EQ(edge_page_record(edge)["HasAPISecret"], false);

  // The secret is put back before rendering. With the cleared one, the search for it in the page
  // would prove nothing.
  edge.api_secret = "s3cret-never-shown";
  const auto templates = console_templates();
  base::Json keys = {{"edgeID", "edge-hou1-1</script>"}, {"edge", edge_page_record(edge)}};
  auto html = templates.render("edge_detail.html", page_data(http::Request{}, "hou1 - Edge Management", {}, keys));
  ASSERT_TRUE(html) << html.error().message();
  EXPECT_EQ(html->find("s3cret-never-shown"), std::string::npos);
  // The heading is the short name, a dash and the full name, with the brackets of "<Edge>"
  // escaped.
  EXPECT_NE(html->find("<h2 id=\"edge-heading\">hou1 - Houston &lt;Edge&gt;</h2>"), std::string::npos);
  EXPECT_NE(html->find("API secret set"), std::string::npos);
  // The comma at the end shows that the data block goes on with further keys after the id.
  EXPECT_NE(html->find(R"(<script type="application/json" id="page-data">{"edgeID": "edge-hou1-1\u003c/script\u003e", )"),
            std::string::npos);
}

TEST(ConsoleLoginPage, TextsEscapedBoxesOnlyWhenSetAndTheMissingClientNamed) {
  struct Case {
    LoginPageData data;
    // Texts looked for in the raw body. For escaping, a row needs both lists: the escaped form
    // present and the raw form absent.
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  // The first row sets both texts. The second leaves them empty, and even the names of the two
  // boxes must be gone. The third has no sign-in provider, so the page names the missing setting
  // in place of the start link.
  const std::vector<Case> cases = {
      {{.error = "<script>window.__x=1</script>", .message = "<b>m</b>", .has_oauth = true},
       {"&lt;script&gt;window.__x=1&lt;/script&gt;", "&lt;b&gt;m&lt;/b&gt;", "href=\"/oauth/start\""},
       {"<script>window.__x", "<b>m</b>", "login-unconfigured"}},
      {{.has_oauth = true}, {"href=\"/oauth/start\""}, {"login-error", "login-message"}},
      {{.has_oauth = false},
       {"login-unconfigured", "<code>client_id</code> under <code>oauth</code>"},
       {"href=\"/oauth/start\""}},
  };
  const auto templates = console_templates();
  for (const auto& c : cases) {
    http::Response res = login_page(&templates, c.data);
    // The sign-in page answers 200 even when it shows an error text.
    EXPECT_EQ(res.code(), 200);
    EXPECT_EQ(std::string(res.headers["Content-Security-Policy"]), kContentSecurityPolicy);
    EXPECT_NE(res.body.find("<title>CV BGP Tool - Login</title>"), std::string::npos);
    for (const auto& s : c.present) EXPECT_NE(res.body.find(s), std::string::npos) << s;
    for (const auto& s : c.absent) EXPECT_EQ(res.body.find(s), std::string::npos) << s;
  }
  // Without templates the plain page answers, escaped as well.
  http::Response plain = login_page(nullptr, {.error = "<i>x</i>"});
  EXPECT_EQ(plain.code(), 200);
  EXPECT_EQ(plain.body.find("<i>x</i>"), std::string::npos);
  // The fallback page carries the same policy header as the template page, so losing the templates
  // doesn't loosen it.
  EXPECT_EQ(std::string(plain.headers["Content-Security-Policy"]), kContentSecurityPolicy);
}

TEST(ConsolePages, WithoutTemplatesEveryPageAnswers500WithNoBody) {
  // The caller asks for status ok, yet a null template set overrides that with 500.
  http::Response res = console_page(nullptr, http::Status::ok, "dashboard.html", base::Json::object());
  EXPECT_EQ(res.code(), 500);
  EXPECT_TRUE(res.body.empty());
}

}  // namespace
}  // namespace cvbgp::api::console
