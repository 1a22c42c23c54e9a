// The state file's owner with sections registered by fake stores: load order,
// all-or-nothing loads, carried sections, and a document byte-identical to
// the one the typed frame writes.
#include "store/state_file.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/file_text.hpp"
#include "support/log_capture.hpp"
#include "support/scratch_dir.hpp"

namespace cvbgp::store {
namespace {

// A store that keeps its section's text and records what reached it.
struct FakeStore {
  RawJson text;
  // What load_failed() reports. import_json leaves it alone, so a test sets it by hand to play a
  // store that could not use its section.
  bool failed = false;
  bool refuse_export = false;
  // Shared by several stores so that one list shows the order of imports across sections. The test
  // owns it; null means the order isn't recorded.
  std::vector<std::string>* imports = nullptr;
};

// Stands between StateFile and one FakeStore: an import replaces the store's text and an export
// hands it back unparsed, so whether the text is usable is decided by the owner, not here. It
// refers to the store rather than copying it, so a test can change the store after registration
// and the next save sees the change.
class FakeSection final : public StateSection {
 public:
  FakeSection(std::string key, FakeStore& store) : key_(std::move(key)), store_(store) {}
  std::string_view key() const override { return key_; }
  base::Result<RawJson> export_json() const override {
    if (store_.refuse_export) return base::fail("listing {}: store unavailable", key_);
    return store_.text;
  }
  // An empty text is stored and recorded like any other, which lets a test tell an absent section
  // that was handed over from one that was skipped.
  void import_json(const RawJson& raw) override {
    store_.text = raw;
    if (store_.imports) store_.imports->push_back(key_);
  }
  bool load_failed() const override { return store_.failed; }

 private:
  std::string key_;
  FakeStore& store_;
};

base::Time stamp(const char* text) { return base::parse_rfc3339(text).value(); }

// Every key filled, with number texts that a decode and re-encode would change.
State filled() {
  State s;
  // The 0xFF byte in api_secret can't occur in valid UTF-8, yet the state must still encode: the
  // tests unwrap the result of encode_state without checking it first.
  s.edges = {{.id = "edge-hou-1", .name = "Houston", .short_name = "HOU", .peer_ip = "10.0.0.1", .asn = 65550,
              .is_enabled = true, .fabric_id = "f1", .api_url = "http://10.0.0.1:8081", .api_secret = "s\xff"}};
  s.fabrics = {{"f1", "South", "a\nb"}};
  s.static_routes = {{.id = "r1", .prefix = "192.0.2.0/24", .edge_ids = {"edge-hou-1"}, .is_active = true}};
  s.communities = {{.id = "standard", .range_start = 100, .range_end = 199,
                    .entries = {{"customer-route", "Customer Route", "65550:0:100", "target:65550L:100", ""}}}};
  s.adoptions = {{.token = "t0k", .edge_id = "edge-x-1", .secret = "sec", .created_at = stamp("2026-12-15T07:00:00Z"),
                  .expires_at = stamp("2026-12-15T08:00:00Z")}};
  s.customers = {{.id = "cp-hou-64500", .peer_asn = 64500, .neighbor_ips = {"192.0.2.1"}, .password = "pw"}};
  s.policy_rules = {{.id = "rule-1", .direction = "import", .priority = -3, .conditions = {{"peer_type", "customer"}},
                     .created_at = stamp("2026-12-15T07:00:00.123456789Z")},
                    {.id = "bare"}};
  s.routers = {{.id = "rtr-1", .host = "192.0.2.30", .port = 22, .snmp_community = "public", .is_onboarded = true}};
  s.deployments = {{.id = "d1", .status = "deployed", .steps = {{.name = "connect", .status = "ok"}}}};
  // Read as a double and printed again, 9.0e3 would typically come out as 9000.0 and 0.10 as 0.1,
  // so the byte comparison fails unless raw sections keep their number text.
  s.waves = R"({"w1":{"mtu":9.0e3,"frac":0.10}})";
  s.wave_ipam = "[1E+2, 1.000]";
  // The text null is a value the section holds; an empty string would leave the key out of the
  // file.
  s.deployer_keys = "null";
  s.deploy_templates = R"([{"name":"a","content":"\u00e9"}])";
  s.router_bgp = R"({"rtr-1":{"local_as":4200000000}})";
  s.bgp_templates = R"({"t":{"role":"x"}})";
  s.shared_lists = "[]";
  s.shared_filters = "{}";
  s.shared_sync = "true";
  s.revoked_sessions = R"([{"fingerprint":"ab","expires":1}])";
  return s;
}

class StateFileTest : public ::testing::Test {
 protected:
  // Registers a fake store for each key.
  void add(const std::vector<std::string_view>& keys) {
    for (auto key : keys) {
      // A std::map keeps its elements in place as others are added, so the reference handed to the
      // section stays valid for later keys.
      auto& store = stores_[std::string(key)];
      store.imports = &imports_;
      owner_.add(std::make_unique<FakeSection>(std::string(key), store));
    }
  }
  void write(const std::string& text) { test::write_file(path_, text); }
  std::string saved() const { return test::read_file(path_); }

  test::ScratchDir scratch_;
  // Members are initialised in this order: the directory must exist before path_ is built from it,
  // file_ needs path_, and owner_ needs file_.
  std::string path_ = (scratch_.path() / "state.json").string();
  FileStore file_{path_};
  StateFile owner_{file_};
  std::map<std::string, FakeStore> stores_;
  std::vector<std::string> imports_;
};

// Registered sections go through a store and back while the others are carried by the owner; both
// routes must end in the same bytes. The cases shift the split from all carried to all registered.
TEST_F(StateFileTest, WritesTheTypedFramesBytesWhateverIsRegistered) {
  const auto all = state_load_order();
  const std::string_view lists[] = {"edges", "fabrics", "static_routes", "communities", "customers",
                                    "routers", "policy_rules", "adoptions", "deployments"};
  const std::string_view some[] = {"edges", "policy_rules", "router_bgp", "bgp_templates", "deploy_templates"};
  struct Case {
    const char* name;
    std::vector<std::string_view> keys;
  };
  const Case cases[] = {
      {"nothing registered", {}},
      {"every section", {all.begin(), all.end()}},
      {"the lists only", {std::begin(lists), std::end(lists)}},
      {"some of each", {std::begin(some), std::end(some)}},
  };
  const std::string want = encode_state(filled()).value();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScratchDir dir;
    FileStore file((dir.path() / "state.json").string());
    StateFile owner(file);
    std::map<std::string, FakeStore> stores;
    for (auto key : c.keys) owner.add(std::make_unique<FakeSection>(std::string(key), stores[std::string(key)]));
    test::write_file(file.path(), want);
    ASSERT_TRUE(owner.load());
    owner.save();
    EXPECT_EQ(test::read_file(file.path()), want);
    // A second round from what the first one wrote.
    owner.save();
    EXPECT_EQ(test::read_file(file.path()), want);
  }
}

TEST_F(StateFileTest, AFreshStartWritesTheAlwaysKeysAndWhatTheStoresHold) {
  add({"edges", "communities", "policy_rules", "bgp_templates"});
  ASSERT_TRUE(owner_.load()) << "a missing file is a successful load";
  stores_["communities"].text = R"([{"id":"standard","name":"Standard"}])";
  stores_["bgp_templates"].text = R"({"b":{"role":"r"}})";
  owner_.save();
  State want;
  want.communities = {{.id = "standard", .name = "Standard"}};
  want.bgp_templates = R"({"b":{"role":"r"}})";
  // The edges and policy_rules stores hold nothing: edges is still written as an empty list, while
  // policy_rules is left out.
  EXPECT_EQ(saved(), encode_state(want).value());
  EXPECT_NE(saved().find("\"static_routes\": []"), std::string::npos);
}

TEST_F(StateFileTest, ImportsInLoadOrderOnceEverySectionDecoded) {
  // This order differs from the load order, so the sequence checked below can't come from
  // registration.
  add({"bgp_templates", "adoptions", "edges", "router_bgp", "policy_rules", "routers", "deployments",
       "deploy_templates", "static_routes"});
  write(encode_state(filled()).value());
  ASSERT_TRUE(owner_.load());
  EXPECT_EQ(imports_, (std::vector<std::string>{"edges", "static_routes", "routers", "policy_rules", "adoptions",
                                                "deployments", "deploy_templates", "router_bgp", "bgp_templates"}));
  // A list section arrives as its records encode; a raw one as the file has it.
  EXPECT_EQ(stores_["router_bgp"].text, "{\n    \"rtr-1\": {\n      \"local_as\": 4200000000\n    }\n  }");
  EXPECT_EQ(stores_["routers"].text.front(), '[');
  // An absent section is handed over too, empty.
  imports_.clear();
  write("{}");
  StateFile again(file_);
  FakeStore templates;
  templates.imports = &imports_;
  again.add(std::make_unique<FakeSection>("bgp_templates", templates));
  ASSERT_TRUE(again.load());
  // The text would be empty without an import as well; the recorded key is what shows that the
  // absent section was handed over.
  EXPECT_EQ(imports_, std::vector<std::string>{"bgp_templates"});
  EXPECT_EQ(templates.text, "");
}

// In the second case edges decodes and deployments does not, so importing section by section would
// already have changed the edges store. The third case fails in customers, which has no store
// here, so unregistered sections are decoded as well.
TEST_F(StateFileTest, AFileThatDoesNotDecodeImportsNothingAndIsKeptAside) {
  const std::string cases[] = {
      "not json",
      R"({"edges": [], "deployments": {"id": "d1"}})",   // the last list section restored
      R"({"customers": [{"peer_asn": "many"}]})",          // a section no store has registered
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    test::LogCapture logs(base::log::Level::info);
    test::ScratchDir dir;
    FileStore file((dir.path() / "state.json").string());
    StateFile owner(file);
    std::vector<std::string> imports;
    std::map<std::string, FakeStore> stores;
    for (auto key : state_load_order()) {
      if (key == "customers") continue;
      stores[std::string(key)].imports = &imports;
      owner.add(std::make_unique<FakeSection>(std::string(key), stores[std::string(key)]));
    }
    test::write_file(file.path(), text);
    EXPECT_FALSE(owner.load());
    EXPECT_TRUE(imports.empty());
    ASSERT_EQ(logs.with_message("Failed to load state").size(), 1u);
    EXPECT_NE(logs.with_message("Failed to load state")[0].value("error", "").find("parsing state file"),
              std::string::npos);
    int kept = 0;
    // The directory is new for each case, so exactly one file with this prefix means this load
    // moved the unreadable file aside; the check after it confirms that the plain name is free
    // again.
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
      if (e.path().filename().string().starts_with("state.json.damaged-")) ++kept;
    EXPECT_EQ(kept, 1);
    EXPECT_FALSE(std::filesystem::exists(file.path()));
  }
}

TEST_F(StateFileTest, CarriesUnregisteredSectionsAndDropsUnknownKeys) {
  add({"edges", "fabrics", "static_routes", "communities"});
  write(R"({"customers": [{"id": "c1", "peer_asn": 64512}], "waves": {"w": 1.50},
            "shared_sync": {"enabled": false}, "version": 3, "neighbors": []})");
  ASSERT_TRUE(owner_.load());
  stores_["fabrics"].text = R"([{"id":"f2","name":"North"}])";
  owner_.save();
  auto back = decode_state(saved());
  ASSERT_TRUE(back) << back.error().message();
  ASSERT_EQ(back->customers.size(), 1u);
  EXPECT_EQ(back->customers[0].peer_asn, 64512);
  // The text is re-indented for its place one level down in the document, four spaces inside and
  // two before the closing brace, but 1.50 keeps its last zero.
  EXPECT_EQ(back->waves, "{\n    \"w\": 1.50\n  }");
  EXPECT_EQ(back->fabrics, (std::vector<bgp::Fabric>{{"f2", "North", ""}}));
  EXPECT_EQ(saved().find("version"), std::string::npos);
  EXPECT_EQ(saved().find("neighbors"), std::string::npos);
}

TEST_F(StateFileTest, ASectionThatFailedToLoadIsWrittenBackUntilItsStoreChanges) {
  add({"router_bgp", "bgp_templates"});
  write(R"({"router_bgp": {"rtr-1": "not an intent"}, "bgp_templates": {"t": {"role": "x"}}})");
  auto& intents = stores_["router_bgp"];
  intents.failed = true;  // what the store says once its import met the text
  ASSERT_TRUE(owner_.load());
  // Emptied after the load, so the text found in the saved file can only be the one the owner
  // kept.
  intents.text = "";
  stores_["bgp_templates"].text = R"({"t":{"role":"y"}})";
  owner_.save();
  auto back = decode_state(saved()).value();
  EXPECT_EQ(back.router_bgp, "{\n    \"rtr-1\": \"not an intent\"\n  }");
  EXPECT_EQ(back.bgp_templates, "{\n    \"t\": {\n      \"role\": \"y\"\n    }\n  }");

  // Its store changed: what it holds now replaces the text.
  intents.failed = false;
  intents.text = R"({"rtr-2":{}})";
  owner_.save();
  EXPECT_EQ(decode_state(saved()).value().router_bgp, "{\n    \"rtr-2\": {}\n  }");
}

TEST_F(StateFileTest, AFailedSaveIsLoggedAndLeavesTheFile) {
  add({"edges", "waves"});
  write(R"({"waves": [1]})");
  ASSERT_TRUE(owner_.load());
  const std::string before = saved();
  struct Case {
    const char* name;
    const char* key;
    RawJson text;
    bool refuse;
    const char* error;
  };
  // The cases fail at three different points: a store refuses to export, a list section's text
  // does not decode into records, and a raw section's text is not JSON. Each must give one log
  // entry that names the section.
  const Case cases[] = {
      {"an export error", "edges", "", true, "listing edges: store unavailable"},
      {"a list that does not decode", "edges", R"({"id":"e1"})", false, "section \"edges\""},
      {"a raw section that is not JSON", "waves", "{\"w\": ", false, "marshaling state: section \"waves\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::LogCapture logs(base::log::Level::info);
    auto& store = stores_[c.key];
    // The whole store is copied and put back at the end of the round. Otherwise the refusing edges
    // store would still fail the save in the later cases and hide their errors.
    const auto kept = store;
    store.text = c.text;
    store.refuse_export = c.refuse;
    owner_.save();
    auto failed = logs.with_message("Failed to save state");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_NE(failed[0].value("error", "").find(c.error), std::string::npos) << failed[0].dump();
    EXPECT_EQ(saved(), before);
    store = kept;
  }
}

TEST_F(StateFileTest, RegistrationIsOncePerKnownKey) {
  FakeStore store;
  EXPECT_THROW(owner_.add(std::make_unique<FakeSection>("neighbors", store)), std::logic_error);
  owner_.add(std::make_unique<FakeSection>("waves", store));
  EXPECT_THROW(owner_.add(std::make_unique<FakeSection>("waves", store)), std::logic_error);
}

// The list adapter stores use: records out as one JSON array, back in only
// when there are any.
TEST(ListSection, RoundTripsRecordsAndSkipsAnEmptyList) {
  std::vector<bgp::Fabric> table = {{"f1", "South", ""}};
  std::vector<std::vector<bgp::Fabric>> imported;
  ListSection<bgp::Fabric> section(
      "fabrics", [&]() -> base::Result<std::vector<bgp::Fabric>> { return table; },
      [&](std::vector<bgp::Fabric> v) { imported.push_back(std::move(v)); });
  auto text = section.export_json();
  ASSERT_TRUE(text);
  section.import_json(*text);
  section.import_json("");
  section.import_json("[]");
  section.import_json("null");
  // Of the four imports above only the first holds records; an empty text, an empty array and null
  // never reach the callback.
  ASSERT_EQ(imported.size(), 1u);
  EXPECT_EQ(imported[0], table);
  table.clear();
  // An empty table exports as an empty text, not as []. Whether the key then appears is up to the
  // document: edges is written as [], policy_rules is omitted.
  EXPECT_EQ(section.export_json().value(), "");
}

}  // namespace
}  // namespace cvbgp::store
