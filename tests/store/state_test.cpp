/*
 * Checks encode_state and decode_state as a pair: a State becomes the state file's text and the
 * text becomes a State again. Record lists are decoded into typed fields, while raw sections stay
 * JSON text that is checked and re-indented on writing but keeps its number and escape spelling.
 * Some tests pin the written layout, others the round trip, and others what decoding tolerates or
 * refuses. Both directions report bad input as an error in their result, and both apply a nesting
 * limit, so text too deep to load is not written either.
 */
#include "store/state.hpp"

#include <gtest/gtest.h>

#include "base/json_text.hpp"

namespace cvbgp::store {
namespace {

base::Time at(const char* text) { return base::parse_rfc3339(text).value(); }

// Those four keys are written even when empty; the other lists and the raw sections are left out
// when they hold nothing.
TEST(StateEncode, EmptyStateWritesOnlyTheFourLists) {
  auto text = encode_state(State{});
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(*text, "{\n  \"edges\": [],\n  \"fabrics\": [],\n  \"static_routes\": [],\n  \"communities\": []\n}");
}

// The waves text goes in on one line and comes out spread over several, two spaces per level, with
// its key order and 1.50 intact. Empty objects and arrays stay on one line.
TEST(StateEncode, LayoutOfListsAndRawSections) {
  State s;
  s.fabrics = {{"f1", "South", "a\nb"}};
  s.waves = R"({"w":[1.50,{}],"e":[]})";
  auto text = encode_state(s);
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(*text,
            "{\n"
            "  \"edges\": [],\n"
            "  \"fabrics\": [\n"
            "    {\n"
            "      \"id\": \"f1\",\n"
            "      \"name\": \"South\",\n"
            "      \"description\": \"a\\nb\"\n"
            "    }\n"
            "  ],\n"
            "  \"static_routes\": [],\n"
            "  \"communities\": [],\n"
            "  \"waves\": {\n"
            "    \"w\": [\n"
            "      1.50,\n"
            "      {}\n"
            "    ],\n"
            "    \"e\": []\n"
            "  }\n"
            "}");
}

TEST(StateEncode, RawSectionThatIsNotJsonFailsNamingIt) {
  struct Case {
    RawJson State::*field;
    const char* key;
  };
  const Case cases[] = {{&State::waves, "waves"}, {&State::shared_sync, "shared_sync"}, {&State::router_bgp, "router_bgp"}};
  for (const auto& c : cases) {
    State s;
    s.*c.field = "{\"unterminated\": ";
    auto text = encode_state(s);
    ASSERT_FALSE(text) << c.key;
    EXPECT_TRUE(text.error().message().starts_with(std::string("section \"") + c.key + "\": parsing JSON"))
        << text.error().message();
  }
}

State every_section() {
  State s;
  s.edges = {{.id = "edge-hou-1", .name = "Houston", .short_name = "HOU", .peer_ip = "10.0.0.1", .asn = 65550,
              .is_enabled = true, .fabric_id = "f1", .api_url = "http://10.0.0.1:8081", .api_secret = "s"}};
  s.fabrics = {{"f1", "South", ""}};
  s.static_routes = {{.id = "r1", .prefix = "192.0.2.0/24", .edge_ids = {"edge-hou-1"}, .is_active = true}};
  s.communities = {{.id = "standard", .range_start = 100, .range_end = 199,
                    .entries = {{"customer-route", "Customer Route", "65550:0:100", "target:65550L:100", ""}}},
                   {.id = "empty"}};
  s.adoptions = {{.token = "t0k", .edge_id = "edge-x-1", .secret = "sec", .created_at = at("2026-12-15T07:00:00Z"),
                  .expires_at = at("2026-12-15T08:00:00Z")}};
  s.customers = {{.id = "cp-hou-64500", .peer_asn = 64500, .neighbor_ips = {"192.0.2.1"}, .password = "pw",
                  .source = "control-plane", .prefixes = {{.prefix = "198.51.100.0/24", .max_length = 24}}}};
  s.policy_rules = {{.id = "rule-1", .direction = "import", .priority = -3,
                     .conditions = {{"peer_type", "customer"}}, .created_at = at("2026-12-15T07:00:00.123456789Z")},
                    {.id = "bare"}};
  s.routers = {{.id = "rtr-1", .host = "192.0.2.30", .port = 22, .snmp_community = "public", .is_onboarded = true}};
  s.deployments = {{.id = "d1", .status = "deployed", .steps = {{.name = "connect", .status = "ok"}}}};
  // Number texts a decode and re-encode would change.
  s.waves = R"({"w1":{"mtu":9.0e3,"big":123456789012345678901234567890,"frac":0.10,"neg":-0}})";
  s.wave_ipam = "[1E+2, 1.000]";
  s.deployer_keys = "null";
  s.deploy_templates = R"({"z":1,"a":2,"m":{"y":"\u00e9","x":"\/"}})";
  s.router_bgp = R"({"rtr-1":{"local_as":4200000000}})";
  s.bgp_templates = "\"text\"";
  s.shared_lists = "[]";
  s.shared_filters = "{}";
  s.shared_sync = "true";
  s.revoked_sessions = R"([{"fingerprint":"ab","expires":1}])";
  return s;
}

TEST(StateRoundTrip, EverySectionComesBack) {
  State s = every_section();
  auto text = encode_state(s);
  ASSERT_TRUE(text) << text.error().message();
  for (const char* verbatim : {"9.0e3", "123456789012345678901234567890", "0.10", "-0", "1E+2", "1.000",
                               R"("\u00e9")", R"("\/")", R"("z": 1,)"})
    EXPECT_NE(text->find(verbatim), std::string::npos) << verbatim;

  auto back = decode_state(*text);
  ASSERT_TRUE(back) << back.error().message();
  // Lists come back equal; raw sections come back as the file holds them.
  State want = s;
  // Encoding re-indents raw text for depth one, so the wanted State needs the same step: [1E+2,
  // 1.000] becomes an array with its elements four spaces in and its closing bracket two.
  for (RawJson State::*raw : {&State::waves, &State::wave_ipam, &State::deployer_keys, &State::deploy_templates,
                              &State::router_bgp, &State::bgp_templates, &State::shared_lists, &State::shared_filters,
                              &State::shared_sync, &State::revoked_sessions})
    want.*raw = base::reindent_json(s.*raw, 1).value();
  EXPECT_EQ(*back, want);
  // This 30-digit number is beyond any 64-bit integer, so it survives only because it is kept as
  // text.
  EXPECT_EQ(back->waves.find("123456789012345678901234567890") != std::string::npos, true);
  // Saving what was loaded gives the same bytes.
  EXPECT_EQ(encode_state(*back).value(), *text);
}

TEST(StateDecode, LenientReading) {
  struct Case {
    const char* name;
    const char* text;
    State want;
  };
  State nulls;
  // A null list reads as empty, but a null raw section keeps the text null, which differs from an
  // absent one.
  nulls.waves = "null";
  State folded;
  folded.fabrics = {{"f", "", ""}};
  // Keeps the space after the colon: decoding takes the section as the file has it and leaves
  // re-indenting to the encoder.
  folded.shared_sync = R"({"a": 1})";
  State unknown_kept_out;
  const Case cases[] = {
      {"empty object", "{}", State{}},
      {"null lists and a null raw section", R"({"edges":null,"customers":null,"waves":null})", nulls},
      {"keys without regard to case", R"({"FABRICS":[{"ID":"f"}],"Shared_Sync":{"a": 1}})", folded},
      {"unknown keys ignored", R"({"neighbors":[{"x":1}],"version":3})", unknown_kept_out},
      {"null document", "null", State{}},
  };
  for (const auto& c : cases) {
    auto got = decode_state(c.text);
    ASSERT_TRUE(got) << c.name << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(StateDecode, ExactKeyWinsOverFoldedOne) {
  auto got = decode_state(R"({"WAVES":[1],"waves":[2]})");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->waves, "[2]");
}

TEST(StateDecode, FailuresTable) {
  struct Case {
    // A std::string can hold the case with a NUL inside, where a C string would end: 12 bytes of
    // document, the NUL and the 4 of tail make 17, and the first byte too many is column 13.
    std::string text;
    const char* part;
  };
  // Columns count from 1 within the line. In the api_secret case the opening quote of the value is
  // byte 25 and s, e, c are 26 to 28, so the control character is reported at 29.
  const Case cases[] = {
      {"", "parsing JSON"},
      {R"({"edges":[{"id":"e"})", "parsing JSON"},
      {std::string("{\"edges\":[]}\0tail", 17), "parsing JSON: line 1, column 13: bytes after the document"},
      {"{\"edges\":[]}\n\n{}", "parsing JSON: line 3, column 1: syntax error"},
      {"{\"edges\":[{\"api_secret\":\"sec\x01ret\"}]}",
       "parsing JSON: line 1, column 29: syntax error while parsing value - invalid string: control character U+0001 "
       "(SOH) must be escaped"},
      {"[]", "cannot decode array as object"},
      {R"({"edges":{}})", "field \"edges\": cannot decode object as array"},
      {R"({"communities":[{"range_end":70000}]})", "field \"communities\": element 0: field \"range_end\""},
      {R"({"policy_rules":[{"created_at":"yesterday"}]})", "field \"policy_rules\""},
  };
  for (const auto& c : cases) {
    auto got = decode_state(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_NE(got.error().message().find(c.part), std::string::npos) << c.text << ": " << got.error().message();
  }
}

}  // namespace
}  // namespace cvbgp::store

namespace cvbgp::store {
namespace {

TEST(StateDecode, DeeplyNestedSectionsAreRefusedNotACrash) {
  // Recursing once per bracket could exhaust the stack at this depth, so the limit has to stop the
  // work with an ordinary error.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  auto loaded = decode_state(R"({"waves":)" + deep + R"(,"fabrics":[]})");
  ASSERT_FALSE(loaded);
  EXPECT_NE(loaded.error().message().find("nesting deeper than 1000 levels"), std::string::npos)
      << loaded.error().message();
  // What can't be read back is never written.
  State s;
  s.waves = deep;
  auto saved = encode_state(s);
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().message().find("nesting deeper"), std::string::npos) << saved.error().message();

  // The section sits one level down in the document.
  s.waves = std::string(1000, '[') + std::string(1000, ']');
  // The document's own object counts as a level: 1000 nested arrays inside it make 1001, one over
  // the limit.
  EXPECT_FALSE(encode_state(s));
  // 999 arrays plus the object make exactly 1000, which is still accepted in both directions.
  s.waves = std::string(999, '[') + std::string(999, ']');
  auto text = encode_state(s);
  ASSERT_TRUE(text) << text.error().message();
  auto back = decode_state(*text);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(encode_state(*back).value(), *text);
}

}  // namespace
}  // namespace cvbgp::store
