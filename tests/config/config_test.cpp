/*
 * Exercises the config loader from YAML text to finished Config. Tests write a file into a scratch
 * folder, pass it to load together with env_, and then check either the loaded fields or the error
 * message. Variable lookups are answered from vars_ and never from the process environment, so a
 * test fills that map before it loads. Both vars_ and env_ outlive a single load, which is why the
 * looping tests that set variables reset them for each case. Error texts are compared by prefix,
 * by fragment or in full, so rewording a loader message can break tests here.
 */
#include "config/config.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/chrono_literals.hpp"
#include "support/process.hpp"

namespace cvbgp::config {
namespace {

// GoogleTest builds a new fixture object for each test, so vars_ starts empty and env_ changes
// made by one test do not reach the next. Within a test, repeated loads share both.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side apart, and the test name separates
    // tests within one process. Process 4242 running Errors gets cvbgp-config-4242-Errors.
    dir_ = std::filesystem::temp_directory_path() /
           ("cvbgp-config-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    // The lambda holds this and reads vars_ when it is called, so variables set after SetUp are
    // seen. An absent name gives nullopt while a name set to "" gives an empty string; tests rely
    // on being able to set up both.
    env_.lookup = [this](std::string_view name) -> std::optional<std::string> {
      auto it = vars_.find(std::string(name));
      if (it == vars_.end()) return std::nullopt;
      return it->second;
    };
    // A path outside /opt, so that an edge config without an update section keeps updates off. The
    // defaults test depends on this.
    env_.executable_path = "/usr/local/bin/cv-bgp";
    // Searched in this order when load is given an empty path. Neither folder exists until a test
    // writes a file there.
    env_.search_dirs = {(dir_ / "etc").string(), (dir_ / "cwd").string()};
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The name may hold a subfolder, as in "cwd/config.yaml", so the parent is made first. The
  // stream is a temporary that closes at the end of its statement, which puts the text on disk
  // before the returned path is used. An existing file of that name is overwritten.
  std::string write(const std::string& text, const std::string& name = "config.yaml") {
    auto p = dir_ / name;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << text;
    return p.string();
  }
  // Goes through a real file, unlike the namespace's load_text, which takes the text and an
  // environment; this member hides that one inside the tests. The same config.yaml is rewritten on
  // each call, so a load sees only its own text.
  base::Result<Config> load_text(const std::string& text) { return load(write(text), env_); }

  std::filesystem::path dir_;
  std::map<std::string, std::string> vars_;
  Environment env_;
};

// With mode as the only key, the values below come from the loader's defaults. The edge listen
// address and state path are filled in for edge mode only; ModeOtherThanEdgeIsCentral checks that
// they stay empty otherwise.
TEST_F(ConfigTest, EdgeOnlyFileGetsEveryDefault) {
  auto c = load_text("mode: edge\n");
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_TRUE(c->is_edge());
  EXPECT_EQ(c->server.asn, 65550u);
  EXPECT_EQ(c->server.listen_port, 179);
  EXPECT_EQ(c->tavrin.sync_interval, 60s);
  EXPECT_EQ(c->control_plane.poll_interval, 60s);
  EXPECT_EQ(c->update.interval, 5min);
  EXPECT_EQ(c->update.service_name, "cv-bgp");
  EXPECT_FALSE(c->update.enabled);
  // BGP prefers the higher local preference, so the order of these four defaults matters as well
  // as their values: wave 200, customer 150, default 100, wave fallback 80.
  EXPECT_EQ(c->policies.default_local_pref, 100u);
  EXPECT_EQ(c->policies.customer_local_pref, 150u);
  EXPECT_EQ(c->policies.max_prefix_default_v4, 100u);
  EXPECT_EQ(c->policies.max_prefix_default_v6, 50u);
  EXPECT_EQ(c->policies.wave_local_pref, 200u);
  EXPECT_EQ(c->policies.wave_fallback_local_pref, 80u);
  EXPECT_EQ(c->edge.api_listen, "0.0.0.0:8081");
  EXPECT_EQ(c->edge.state_path, "/opt/cv-bgp/edge-state.json");
  EXPECT_EQ(c->update.channel_url, default_channel_url());
  EXPECT_EQ(c->admin.max_connections_per_address, 256);
}

// A written 0 means the default of 256, a negative number is refused with its own message, and
// text that is no number already fails while the value is parsed.
TEST_F(ConfigTest, ConnectionsPerAddress) {
  struct Case {
    const char* text;
    std::int64_t value;  // 0: refused with `error`
    const char* error;
  };
  const Case cases[] = {
      {"admin:\n  max_connections_per_address: 4000\n", 4000, ""},
      {"admin:\n  max_connections_per_address: 0\n", 256, ""},
      {"admin:\n  max_connections_per_address: -1\n", 0, "admin.max_connections_per_address must not be negative"},
      {"admin:\n  max_connections_per_address: many\n", 0, "parsing config: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto cfg = load_text(c.text);
    // Zero can mark a refusal because no accepted case loads as zero: a written 0 comes back as
    // 256.
    if (c.value == 0) {
      ASSERT_FALSE(cfg);
      EXPECT_TRUE(cfg.error().message().starts_with(c.error)) << cfg.error().message();
    } else {
      ASSERT_TRUE(cfg) << cfg.error().message();
      EXPECT_EQ(cfg->admin.max_connections_per_address, c.value);
    }
  }
}

// The value of mode is compared with regard to case, unlike the keys: "Edge" does not select edge
// mode. It loads without an error, so a misspelt mode quietly runs without the edge defaults.
TEST_F(ConfigTest, ModeOtherThanEdgeIsCentral) {
  for (const char* text : {"server:\n  asn: 1\n", "mode: Edge\n", "mode: central\n"}) {
    auto c = load_text(text);
    ASSERT_TRUE(c) << text;
    EXPECT_FALSE(c->is_edge()) << text;
    EXPECT_EQ(c->edge.api_listen, "") << text;
    EXPECT_EQ(c->edge.state_path, "") << text;
  }
  // A missing mode is filled in with the name, not left empty.
  EXPECT_EQ(load_text("server:\n  asn: 1\n")->mode, "central");
}

// The restart button runs "systemctl restart" with the name: only this
// daemon's own service passes.
TEST_F(ConfigTest, ServiceNameNamesTheDaemonsOwnService) {
  struct Case {
    const char* name;
    bool accepted;
  };
  // Accepted are cv-bgp itself and cv-bgp- followed by a non-empty suffix, with at most one
  // .service ending. Other unit types, "@" or "/" in the suffix, and capitals are refused. A text
  // such as "-H x" must not pass because systemctl would read it as an option.
  const Case cases[] = {
      {"cv-bgp", true},           {"cv-bgp-edge", true},        {"cv-bgp.service", true},
      {"cv-bgp-edge.service", true}, {"cv-bgp-lab_2", true},
      {"reboot.target", false},   {"cv-bgp.target", false},     {"cv-bgp-x.target", false},
      {"cv-bgp-", false},         {"cv-bgp-.service", false},   {"cv-bgpx", false},
      {"sshd", false},            {"cv-bgp-a@b", false},        {"-H x", false},
      {"cv-bgp/../reboot", false}, {"cv-bgp-edge.service.service", false}, {"CV-BGP", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(own_service_name(c.name), c.accepted) << c.name;
    // The name is quoted so that YAML hands it over as written. Running the same table through
    // load shows that the loader applies the same rule as own_service_name.
    auto cfg = load_text(fmt::format("update:\n  service_name: \"{}\"\n", c.name));
    EXPECT_EQ(cfg.has_value(), c.accepted) << c.name;
    if (!cfg) {
      EXPECT_THAT(cfg.error().message(), ::testing::StartsWith("update.service_name must name")) << c.name;
    }
  }
  EXPECT_EQ(load_text("server:\n  asn: 1\n")->update.service_name, "cv-bgp");
}

// An edge config without an update section turns updates on when the executable lies in one of the
// /opt folders below, and the service name then matches that folder: /opt/cv-bgp-edge/cv-bgp gives
// cv-bgp-edge. Writing an update section, even with only an interval, drops both effects, and so
// does central mode.
TEST_F(ConfigTest, EdgeUpdateDefaultFollowsExecutablePlace) {
  struct Case {
    const char* exe;
    const char* text;
    bool enabled;
    const char* service;
  };
  const Case cases[] = {
      {"/opt/cv-bgp-edge/cv-bgp", "mode: edge\n", true, "cv-bgp-edge"},
      {"/opt/cv-bgp/cv-bgp", "mode: edge\n", true, "cv-bgp"},
      {"/usr/bin/cv-bgp", "mode: edge\n", false, "cv-bgp"},
      {"", "mode: edge\n", false, "cv-bgp"},
      // An update section without `enabled` keeps the loop off wherever the executable is.
      {"/opt/cv-bgp-edge/cv-bgp", "mode: edge\nupdate:\n  interval: 10m\n", false, "cv-bgp"},
      {"/opt/cv-bgp-edge/cv-bgp", "mode: central\n", false, "cv-bgp"},
  };
  for (const auto& c : cases) {
    // load reads env_ on each call, so changing the path here is enough; the fixture needs no new
    // setup.
    env_.executable_path = c.exe;
    auto cfg = load_text(c.text);
    ASSERT_TRUE(cfg);
    EXPECT_EQ(cfg->update.enabled, c.enabled) << c.exe << " " << c.text;
    EXPECT_EQ(cfg->update.service_name, c.service) << c.exe << " " << c.text;
  }
}

// A variable's name is the key's path in capitals joined by underscores: edge.mx204_snmp.port is
// EDGE_MX204_SNMP_PORT. Its text is converted to the type of the key, so "1161" becomes a number
// and "ams,fra" a list of two.
TEST_F(ConfigTest, EnvironmentOverridesOnlyKeysInTheFile) {
  vars_["SERVER_ASN"] = "65001";
  vars_["SERVER_ROUTER_ID"] = "192.0.2.9";  // not in the file: ignored
  vars_["CONTROL_PLANE_POPS"] = "ams,fra";
  vars_["METRICS_ENABLED"] = "";  // empty: no override
  vars_["EDGE_MX204_SNMP_PORT"] = "1161";
  auto c = load_text(
      "server:\n  asn: 64512\ncontrol_plane:\n  pops: [lon]\nmetrics:\n  enabled: true\n"
      "edge:\n  mx204_snmp:\n    port: 161\n");
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->server.asn, 65001u);
  EXPECT_EQ(c->server.router_id, "");
  EXPECT_EQ(c->control_plane.pops, (std::vector<std::string>{"ams", "fra"}));
  EXPECT_TRUE(c->metrics.enabled);
  EXPECT_EQ(c->edge.mx204_snmp.port, 1161);

  // Here the server section is in the file but asn is not. The section alone does not let
  // SERVER_ASN in, so the default 65550 stays.
  vars_.clear();
  vars_["SERVER_ASN"] = "65001";
  EXPECT_EQ(load_text("server:\n  router_id: 10.0.0.1\n")->server.asn, 65550u);
}

// Admin keys that may change routers: none unless listed; a list, or
// comma-separated text from the environment.
TEST_F(ConfigTest, RouterWriteKeysAreAList) {
  EXPECT_TRUE(load_text("admin:\n  listen: :8080\n")->admin.router_write_keys.empty());
  auto listed = load_text("admin:\n  router_write_keys: [deploy-bot, control-plane-secret]\n");
  ASSERT_TRUE(listed) << listed.error().message();
  EXPECT_EQ(listed->admin.router_write_keys, (std::vector<std::string>{"deploy-bot", "control-plane-secret"}));
  // A mapping is neither a list nor text, so it fails the load instead of giving an empty list.
  EXPECT_FALSE(load_text("admin:\n  router_write_keys: {a: b}\n"));

  // The variable replaces the file's list as a whole: deploy-bot is gone afterwards, not joined by
  // the two new keys.
  vars_["ADMIN_ROUTER_WRITE_KEYS"] = "ops-key,ci-key";
  auto overridden = load_text("admin:\n  router_write_keys: [deploy-bot]\n");
  ASSERT_TRUE(overridden) << overridden.error().message();
  EXPECT_EQ(overridden->admin.router_write_keys, (std::vector<std::string>{"ops-key", "ci-key"}));
}

// The Tavrin console of the control-plane customers' links: absent by
// default, its trailing "/" dropped, and only an http or https address.
TEST_F(ConfigTest, TavrinConsoleUrlIsHttpOrHttpsWithoutTrailingSlash) {
  EXPECT_EQ(load_text("tavrin:\n  endpoint: https://t.example\n")->tavrin.console_url, "");
  struct Case {
    const char* written;
    const char* loaded;
  };
  // More than one slash at the end is dropped, so "/console//" becomes "/console". An address
  // without one comes back unchanged, port included.
  for (const auto& c : {Case{"https://tavrin.example.net/", "https://tavrin.example.net"},
                        Case{"https://tavrin.example.net/console//", "https://tavrin.example.net/console"},
                        Case{"http://127.0.0.1:8090", "http://127.0.0.1:8090"}}) {
    auto loaded = load_text(fmt::format("tavrin:\n  console_url: \"{}\"\n", c.written));
    ASSERT_TRUE(loaded) << c.written << ": " << loaded.error().message();
    EXPECT_EQ(loaded->tavrin.console_url, c.loaded);
  }
  // Refused are another scheme, an address with no scheme at all, and a space inside the address.
  for (const char* bad : {"javascript:alert(1)", "//tavrin.example.net", "https://tavrin.example.net/a b"}) {
    auto loaded = load_text(fmt::format("tavrin:\n  console_url: \"{}\"\n", bad));
    ASSERT_FALSE(loaded) << bad;
    EXPECT_NE(loaded.error().message().find("tavrin.console_url must be an http or https address"), std::string::npos)
        << loaded.error().message();
  }
}

// The peers whose forwarding headers count: loopback unless set; [] trusts
// none; only addresses load.
TEST_F(ConfigTest, TrustedProxiesDefaultToLoopback) {
  EXPECT_EQ(load_text("admin:\n  listen: :8080\n")->admin.trusted_proxies,
            (std::vector<std::string>{"127.0.0.1", "::1"}));
  // An empty list must stay distinct from a missing key: the missing key gives the two loopback
  // addresses, while [] gives no addresses.
  auto none = load_text("admin:\n  trusted_proxies: []\n");
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_TRUE(none->admin.trusted_proxies.empty());
  auto listed = load_text("admin:\n  trusted_proxies: [10.0.0.5, \"2001:db8::1\"]\n");
  ASSERT_TRUE(listed) << listed.error().message();
  EXPECT_EQ(listed->admin.trusted_proxies, (std::vector<std::string>{"10.0.0.5", "2001:db8::1"}));
  // A host name is refused at load, so the list holds literal addresses only.
  auto bad = load_text("admin:\n  trusted_proxies: [proxy.example]\n");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message().find("admin.trusted_proxies must list IP addresses"), std::string::npos);
}

// The wave registry link of the setup wizard: absent by default; only an
// http or https address with a host loads, anything else fails the load.
TEST_F(ConfigTest, WaveRegistryUrlIsHttpOrHttps) {
  EXPECT_EQ(load_text("admin:\n  listen: :8080\n")->admin.wave_registry_url, "");
  // Path, query and port must come back exactly as written.
  for (const char* good : {"https://cp.example.net/waves", "http://127.0.0.1:8090/registry?pop=fra"}) {
    auto loaded = load_text(fmt::format("admin:\n  wave_registry_url: \"{}\"\n", good));
    ASSERT_TRUE(loaded) << good << ": " << loaded.error().message();
    EXPECT_EQ(loaded->admin.wave_registry_url, good);
  }
  // The case with the image tag passes through two layers of escaping. C++ turns \\\" into \", and
  // the double-quoted YAML value turns that into a plain quote mark, so the loader sees the quote
  // itself.
  for (const char* bad : {"javascript:alert(1)", "ftp://cp.example.net/", "https://", "http:///path", "//cp.example.net",
                          "https://cp.example.net/a b", "https://cp.example.net/\\\"><img src=x>", "HTTPS-ish"}) {
    auto loaded = load_text(fmt::format("admin:\n  wave_registry_url: \"{}\"\n", bad));
    ASSERT_FALSE(loaded) << bad;
    EXPECT_NE(loaded.error().message().find("admin.wave_registry_url must be an http or https address"), std::string::npos)
        << loaded.error().message();
  }
}

// A value is replaced only when the whole of it is one ${NAME} and that variable has a non-empty
// value. Text before or after the reference, an empty name, or an unset or empty variable leaves
// the value as written.
TEST_F(ConfigTest, DollarBraceReferences) {
  struct Case {
    const char* written;
    std::optional<std::string> var;  // value of MY_KEY
    const char* want;
  };
  // The quoted case keeps its leading space, which YAML would strip from a plain value. With the
  // space there, the value is no longer a whole reference and is left alone.
  const Case cases[] = {
      {"${MY_KEY}", "secret", "secret"},
      {"${MY_KEY}", std::nullopt, "${MY_KEY}"},
      {"${MY_KEY}", "", "${MY_KEY}"},
      {"x${MY_KEY}", "secret", "x${MY_KEY}"},
      {"${MY_KEY}y", "secret", "${MY_KEY}y"},
      {"' ${MY_KEY}'", "secret", " ${MY_KEY}"},
      {"${}", "secret", "${}"},
      {"plain", "secret", "plain"},
  };
  for (const auto& c : cases) {
    // A case without var needs MY_KEY to be absent, so the value from the previous round has to
    // go.
    vars_.clear();
    if (c.var) vars_["MY_KEY"] = *c.var;
    // The doubled braces are fmt's escape, so auth_url is written as ${MY_KEY}. The braces in
    // c.written need no doubling, because fmt does not parse its arguments.
    auto cfg = load_text(fmt::format("tavrin:\n  api_key: {}\noauth:\n  auth_url: ${{MY_KEY}}\n", c.written));
    ASSERT_TRUE(cfg) << c.written;
    EXPECT_EQ(cfg->tavrin.api_key, c.want) << c.written;
    // Only the credential and endpoint keys are resolved.
    EXPECT_EQ(cfg->oauth.auth_url, "${MY_KEY}");
  }
}

// One variable feeds all the keys listed, so a key the loader forgets to resolve shows up as the
// text "${V}". A new key that should accept references belongs both in the text and in the list of
// fields below.
TEST_F(ConfigTest, AllReferenceKeysResolve) {
  vars_["V"] = "resolved";
  auto c = load_text(
      "tavrin:\n  api_key: ${V}\ncontrol_plane:\n  endpoint: ${V}\n  secret: ${V}\n"
      "oauth:\n  client_id: ${V}\n  client_secret: ${V}\n  callback_url: ${V}\n  session_key_prefix: ${V}\n"
      "rpki:\n  validator_url: ${V}\nedge:\n  central_secret: ${V}\n");
  ASSERT_TRUE(c);
  for (const auto* v : {&c->tavrin.api_key, &c->control_plane.endpoint, &c->control_plane.secret, &c->oauth.client_id,
                        &c->oauth.client_secret, &c->oauth.callback_url, &c->oauth.session_key_prefix,
                        &c->rpki.validator_url, &c->edge.central_secret})
    EXPECT_EQ(*v, "resolved");
}

// The session-signing key is made of these two: an unresolved reference would
// make it the public reference text, so the start stops instead.
TEST_F(ConfigTest, UnresolvedSessionKeyPartsStopTheStart) {
  struct Case {
    const char* text;
    std::optional<std::string> var;  // value of S
    const char* error;               // nullptr = loads
  };
  // An empty variable counts as not set and gives the same message. The check covers
  // session_key_prefix as well as client_secret, and a config that leaves both out still loads.
  const Case cases[] = {
      {"oauth:\n  client_id: x\n  client_secret: ${S}\n", std::nullopt,
       "oauth.client_secret refers to ${S}, which is not set (set S or write the value)"},
      {"oauth:\n  client_id: x\n  client_secret: ${S}\n", "", 
       "oauth.client_secret refers to ${S}, which is not set (set S or write the value)"},
      {"oauth:\n  client_secret: s\n  session_key_prefix: ${S}\n", std::nullopt,
       "oauth.session_key_prefix refers to ${S}, which is not set (set S or write the value)"},
      {"oauth:\n  client_id: x\n  client_secret: ${S}\n  session_key_prefix: ${S}\n", "v", nullptr},
      {"oauth:\n  client_id: x\n  client_secret: literal\n", std::nullopt, nullptr},
      {"oauth:\n  client_id: x\n", std::nullopt, nullptr},
      // Not a whole reference: taken as written, as before.
      {"oauth:\n  client_secret: x${S}\n", std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    vars_.clear();
    if (c.var) vars_["S"] = *c.var;
    auto cfg = load_text(c.text);
    if (c.error) {
      ASSERT_FALSE(cfg) << c.text;
      // Compared in full, because the message has to name both the key and the variable the
      // operator must set.
      EXPECT_EQ(cfg.error().message(), c.error);
    } else {
      ASSERT_TRUE(cfg) << c.text << cfg.error().message();
    }
  }
  // The environment override of the key itself also resolves it.
  vars_ = {{"OAUTH_CLIENT_SECRET", "from-env"}};
  // S is still unset here, so the check must look at the value left after overrides, not at the
  // reference written in the file.
  auto cfg = load_text("oauth:\n  client_secret: ${S}\n");
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(cfg->oauth.client_secret, "from-env");
}

// Turning the control plane on requires an endpoint and a usable secret. A reference that does not
// resolve counts as no secret and gives the same message as a missing one, while a literal secret
// is accepted. With enabled false, neither key is needed.
TEST_F(ConfigTest, ControlPlaneChecks) {
  struct Case {
    const char* text;
    bool set_var;
    const char* error;  // nullptr = loads
  };
  const Case cases[] = {
      {"control_plane:\n  enabled: true\n  secret: s\n", false,
       "control_plane.enabled requires control_plane.endpoint"},
      {"control_plane:\n  enabled: true\n  endpoint: https://cp.example\n", false,
       "control_plane.enabled requires control_plane.secret (set BGP_CONTROL_PLANE_SECRET)"},
      {"control_plane:\n  enabled: true\n  endpoint: https://cp.example\n  secret: ${BGP_CONTROL_PLANE_SECRET}\n",
       false, "control_plane.enabled requires control_plane.secret (set BGP_CONTROL_PLANE_SECRET)"},
      {"control_plane:\n  enabled: true\n  endpoint: https://cp.example\n  secret: ${BGP_CONTROL_PLANE_SECRET}\n",
       true, nullptr},
      {"control_plane:\n  enabled: true\n  endpoint: https://cp.example\n  secret: literal\n", false, nullptr},
      {"control_plane:\n  enabled: false\n", false, nullptr},
  };
  for (const auto& c : cases) {
    vars_.clear();
    if (c.set_var) vars_["BGP_CONTROL_PLANE_SECRET"] = "s3cret";
    auto cfg = load_text(c.text);
    if (c.error) {
      ASSERT_FALSE(cfg) << c.text;
      EXPECT_EQ(cfg.error().message(), c.error);
    } else {
      ASSERT_TRUE(cfg) << c.text << cfg.error().message();
    }
  }
}

// The "?" marks an explicit YAML key, which may itself be a list or a mapping. Both the top level
// and a nested section are tried, and the error has to give a position in the text.
TEST_F(ConfigTest, KeysThatAreNotTextGiveAnError) {
  for (const char* text : {"? [a, b]\n: c\n", "server:\n  ? {x: 1}\n  : 2\n"}) {
    // Declared outside the macro so that the result can be checked after it. Its initial message
    // differs from the expected one, so a load that never assigned c would fail the checks below.
    base::Result<Config> c = base::fail("not run");
    ASSERT_NO_THROW(c = load_text(text)) << text;
    ASSERT_FALSE(c) << text;
    EXPECT_TRUE(c.error().message().ends_with("a key must be a plain value")) << c.error().message();
    EXPECT_TRUE(c.error().message().starts_with("reading config: yaml: line ")) << c.error().message();
  }
}

// An interval that is zero or negative is replaced by the default instead of failing the load: -1m
// gives 5min and a bare 0 gives 60s. Units can be combined, so 1h30m is 90min. The channel address
// loses all its trailing slashes.
TEST_F(ConfigTest, IntervalsAndChannel) {
  auto c = load_text(
      "update:\n  interval: -1m\n  channel_url: https://rel.example/cv/bgp//\ntavrin:\n  sync_interval: 0\n"
      "control_plane:\n  poll_interval: 1h30m\n");
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->update.interval, 5min);
  EXPECT_EQ(c->update.channel_url, "https://rel.example/cv/bgp");
  EXPECT_EQ(c->tavrin.sync_interval, 60s);
  EXPECT_EQ(c->control_plane.poll_interval, 90min);
  // A negative legacy sync period can't drive the sync: the default replaces it.
  EXPECT_EQ(load_text("tavrin:\n  sync_interval: -5s\n")->tavrin.sync_interval, 60s);
}

TEST_F(ConfigTest, NeighborsAndNestedSections) {
  auto c = load_text(
      "ibgp_neighbors:\n  - ip: 10.0.0.2\n    name: rr2\n  - ip: 10.0.0.3\n    description: backup\n"
      "edge:\n  local_mx:\n    - ip: 10.1.0.1\n  mx204_ssh:\n    host: mx1\n    port: 22\n"
      "Server:\n  ASN: 64500\n");
  ASSERT_TRUE(c) << c.error().message();
  // Stops the test on a wrong size, because the indexing below would otherwise read past the end
  // of the vector.
  ASSERT_EQ(c->ibgp_neighbors.size(), 2u);
  EXPECT_EQ(c->ibgp_neighbors[0].name, "rr2");
  EXPECT_EQ(c->ibgp_neighbors[1].description, "backup");
  ASSERT_EQ(c->edge.local_mx.size(), 1u);
  EXPECT_EQ(c->edge.mx204_ssh.port, 22);
  EXPECT_EQ(c->server.asn, 64500u);  // keys match without regard to case
}

// The shipped examples load as they are; the demo's sign-in secret comes
// from the environment `make run` sets.
TEST_F(ConfigTest, ShippedExamplesLoad) {
  // The central example's client_secret refers to this variable. Without it, the load would be
  // refused as an unresolved part of the session key.
  vars_["CV_BGP_DEMO_OAUTH_SECRET"] = "drawn-per-run";
  auto central = load(test::source_dir() + "/examples/central.yaml", env_);
  ASSERT_TRUE(central) << central.error().message();
  EXPECT_EQ(central->mode, "central");
  EXPECT_EQ(central->oauth.client_secret, "drawn-per-run");
  EXPECT_EQ(central->oauth.callback_url, "http://127.0.0.1:8080/auth/callback");
  auto edge = load(test::source_dir() + "/examples/edge.yaml", env_);
  ASSERT_TRUE(edge) << edge.error().message();
  EXPECT_EQ(edge->mode, "edge");
}

// The prefix tells two stages apart. "reading config: " covers a file that cannot be opened,
// broken YAML, or a top level that is not a mapping; "parsing config: " covers a value that does
// not fit its key.
TEST_F(ConfigTest, Errors) {
  struct Case {
    const char* text;
    const char* prefix;
  };
  // The asn cases mark the edges of an unsigned 32-bit number: -1 lies below it, and 4294967296 is
  // 2^32, one past the largest value. Both must be refused, not wrapped round.
  const Case cases[] = {
      {"server:\n  asn: abc\n", "parsing config: "},
      {"server:\n  asn: -1\n", "parsing config: "},
      {"server:\n  asn: 4294967296\n", "parsing config: "},
      {"server: [1, 2]\n", "parsing config: "},
      {"update:\n  interval: soon\n", "parsing config: "},
      {"metrics:\n  enabled: maybe\n", "parsing config: "},
      {"ibgp_neighbors:\n  ip: 1\n", "parsing config: "},
      {"server:\n  asn: [1\n", "reading config: "},
      {"- just\n- a list\n", "reading config: "},
  };
  for (const auto& c : cases) {
    auto cfg = load_text(c.text);
    ASSERT_FALSE(cfg) << c.text;
    EXPECT_TRUE(cfg.error().message().starts_with(c.prefix)) << c.text << " -> " << cfg.error().message();
  }
  auto missing = load((dir_ / "nope.yaml").string(), env_);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with("reading config: "));
}

// An empty path makes load look through search_dirs. The cwd file is written first and the etc
// file second, so the last load finds both and shows that etc wins by its place in the list, not
// by being the only one there.
TEST_F(ConfigTest, SearchesEtcThenWorkingDirectory) {
  auto none = load("", env_);
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().message().starts_with("reading config: "));
  write("server:\n  asn: 2\n", "cwd/config.yaml");
  EXPECT_EQ(load("", env_)->server.asn, 2u);
  write("server:\n  asn: 1\n", "etc/config.yaml");
  EXPECT_EQ(load("", env_)->server.asn, 1u);
}

}  // namespace
}  // namespace cvbgp::config
