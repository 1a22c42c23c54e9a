// The shared filter store and its state-file section, and the claim rules
// of bindings across the stored filters of one family.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/server.hpp"
#include "api/shared_objects/shared_filter_routes.hpp"
#include "api/shared_objects/shared_filter_store.hpp"
#include "support/log_capture.hpp"
#include "support/running_admin_server.hpp"
#include "support/scratch_dir.hpp"

namespace cvbgp::api {
namespace {

// A filter that holds the least a valid one needs, one term, with no bindings. The family defaults
// to inet, and callers add attachments as their case requires.
SharedFilter stored_filter(std::string name, std::string family = "inet") {
  return SharedFilter{.name = std::move(name),
                      .family = std::move(family),
                      .terms = {{.name = "A", .from = {"protocol tcp"}, .then = {"accept"}}},
                      .source = "manual",
                      .created_at = base::now()};
}

// Walks one store through its operations: put, copies from get and list, the description refresh,
// the router status and del.
TEST(SharedFilterStore, HandsOutDeepCopiesAndWritesOnlyToFiltersItHolds) {
  SharedFilterStore store;
  auto f = stored_filter("B");
  f.attachments = {{.router_id = "r1", .interface = "ae0.0", .direction = "input"},
                   {.router_id = "r1", .interface = "ae1.5", .direction = "output", .description = "old"},
                   {.router_id = "r2", .interface = "ae0.0", .direction = "input"}};
  store.put(f);
  // put takes the caller's own object and stamps updated_at on it, which is why filters are passed
  // as named variables here.
  EXPECT_FALSE(base::is_zero(f.updated_at));
  auto a = stored_filter("A");
  store.put(a);

  // Changing the copy must not reach the store; the two reads after it check a nested clause list
  // and the attachment list.
  auto copy = store.get("B");
  copy->terms[0].from.push_back("port 22");
  copy->attachments.clear();
  EXPECT_EQ(store.get("B")->terms[0].from, std::vector<std::string>{"protocol tcp"});
  EXPECT_EQ(store.get("B")->attachments.size(), 3u);
  const auto all = store.list();
  ASSERT_EQ(all.size(), 2u);
  // A was stored after B and yet comes first.
  EXPECT_EQ(all[0].name, "A");

  // The unit's own description first, else its physical port's; an empty
  // table or a filter that is gone changes nothing.
  const std::map<std::string, std::string> read = {{"ae0.0", "to pop2"}, {"ae1", "lag one"}, {"ae0", "phys"}};
  // The table maps interface names to descriptions. ae0.0 has an entry of its own, which wins over
  // ae0's "phys"; ae1.5 has none and falls back to its port ae1, replacing "old".
  EXPECT_TRUE(store.refresh_attachment_descriptions("B", "r1", read));
  auto b = *store.get("B");
  EXPECT_EQ(b.attachments[0].description, "to pop2");
  EXPECT_EQ(b.attachments[1].description, "lag one");
  EXPECT_EQ(b.attachments[2].description, "");  // another router's
  // The result tells whether anything changed, and a second pass with the same table finds the
  // texts in place already.
  EXPECT_FALSE(store.refresh_attachment_descriptions("B", "r1", read));
  EXPECT_FALSE(store.refresh_attachment_descriptions("B", "r1", {}));
  EXPECT_FALSE(store.refresh_attachment_descriptions("gone", "r1", read));
  std::string long_text;
  for (int i = 0; i < 200; ++i) long_text += "é";
  // 400 bytes are cut to 256, the same limit that validate_attachment keeps, so a router's long
  // description cannot get round it.
  EXPECT_TRUE(store.refresh_attachment_descriptions("B", "r1", {{"ae0.0", long_text}}));
  EXPECT_EQ(store.get("B")->attachments[0].description, long_text.substr(0, 256));

  store.set_router_status("B", "r1", {.status = "error", .detail = "boom", .checked_at = base::now()});
  // A status for a filter that has been deleted is dropped; it must not create the filter again,
  // as the get below confirms.
  store.set_router_status("gone", "r1", {.status = "synced"});
  EXPECT_EQ(store.get("B")->router_status.at("r1").detail, "boom");
  EXPECT_FALSE(store.get("gone"));
  EXPECT_TRUE(store.del("A"));
  EXPECT_FALSE(store.del("A"));
}

// Empty fields are left out of the section and come back empty, so leaving them out loses nothing:
// the loaded filter equals the stored one, times and router status included.
TEST(SharedFilterStore, SectionRoundTripsAndUndecodableTextIsKept) {
  SharedFilterStore store;
  EXPECT_EQ(store.export_section(), "");
  auto f = stored_filter("EDGE");
  f.terms.push_back({.name = "LAST", .then = {"discard"}});
  f.attachments = {{.router_id = "r1", .interface = "ae0.0", .direction = "input"}};
  f.router_status["r1"] = {.status = "synced", .checked_at = base::now()};
  store.put(f);
  const auto text = store.export_section();
  const auto doc = base::Json::parse(text);
  const auto& e = doc["EDGE"];
  EXPECT_FALSE(e.contains("description"));
  EXPECT_FALSE(e.contains("extra"));
  EXPECT_FALSE(e.contains("router_ids"));
  EXPECT_FALSE(e["terms"][1].contains("from"));
  EXPECT_FALSE(e["attachments"][0].contains("description"));
  EXPECT_EQ(e["family"], "inet");

  SharedFilterStore loaded;
  EXPECT_EQ(loaded.load(text), 1u);
  EXPECT_EQ(loaded.get("EDGE"), store.get("EDGE"));

  SharedFilterStore renamed;
  // The key decides the name, so X wins over the "Y" inside the entry. An entry with an empty key
  // and a null entry are skipped without failing the load, which leaves one filter.
  EXPECT_EQ(renamed.load(R"({"X":{"name":"Y","family":"inet"},"":{"family":"inet"},"Z":null})"), 1u);
  ASSERT_TRUE(renamed.get("X"));
  EXPECT_EQ(renamed.get("X")->name, "X");
  EXPECT_EQ(renamed.list().size(), 1u);

  // Three ways to fail: JSON of the wrong shape, a field of the wrong type, and text that is no
  // JSON at all.
  for (const std::string bad : {"[]", R"({"X":{"terms":"unreadable"}})", "{"}) {
    test::LogCapture log;
    SharedFilterStore broken;
    EXPECT_EQ(broken.load(bad), 0u) << bad;
    EXPECT_TRUE(broken.load_failed()) << bad;
    EXPECT_EQ(log.with_message("Failed to parse persisted shared firewall filters").size(), 1u) << bad;
    EXPECT_EQ(broken.export_section(), "") << bad;
    auto fresh = stored_filter("NEW");
    // Storing a filter ends the failed state.
    broken.put(fresh);
    EXPECT_FALSE(broken.load_failed()) << bad;
  }
}

// Runs the claim check inside an admin server that does not listen, since the check needs both the
// known routers and the stored filters.
class SharedFilterClaims : public ::testing::Test {
 protected:
  // Sets up one known router and one stored filter, HELD, which claims ae0.0 input on it in family
  // inet.
  void SetUp() override {
    admin.server().stores().routers.set({.id = "r1", .name = "mx-one", .is_onboarded = true});
    auto held = stored_filter("HELD");
    held.attachments = {{.router_id = "r1", .interface = "ae0.0", .direction = "input"}};
    admin.server().stores().shared_filters.put(held);
  }
  // Only checks; the filter passed in is not stored, so the cases cannot claim bindings from each
  // other.
  base::Result<void> check(SharedFilter f) { return admin.server().areas().shared_filters->validate_attachments(f); }

  // Declared before the server, which takes its path, and so also destroyed after it.
  test::ScratchDir dir;
  test::RunningAdminServer admin{dir.path().string(), {.listen = false}};
};

TEST_F(SharedFilterClaims, OneBindingBelongsToOneFilterOfAFamily) {
  struct Case {
    std::string what;
    std::string family;
    std::vector<SharedFilterAttachment> attachments;
    std::string error;
  };
  const SharedFilterAttachment ae0_in{.router_id = "r1", .interface = "ae0.0", .direction = "input"};
  const SharedFilterAttachment ae0_out{.router_id = "r1", .interface = "ae0.0", .direction = "output"};
  // A claim is the router, interface, direction and family together, so changing the direction or
  // the family frees it. The duplicate case uses inet6, where HELD claims nothing, so its error
  // can come only from the filter itself. In the last case both the interface and the router are
  // wrong, and the interface is reported.
  const std::vector<Case> cases = {
      {"the other direction", "inet", {ae0_out}, ""},
      {"the other family", "inet6", {ae0_in}, ""},
      {"claimed", "inet", {ae0_out, ae0_in}, "ae0.0 input on router r1 is already claimed by shared filter HELD"},
      {"twice in one filter", "inet6", {ae0_in, ae0_in}, "duplicate attachment ae0.0 input on router r1"},
      {"unknown router", "inet", {{.router_id = "r9", .interface = "ae0.0", .direction = "input"}},
       R"(attachment references unknown router "r9")"},
      {"invalid before unknown", "inet", {{.router_id = "r9", .interface = "ae0", .direction = "input"}},
       R"(interface must be a logical unit like ae0.0 or et-0/0/1.0 (got "ae0"))"},
  };
  for (const auto& c : cases) {
    auto f = stored_filter("NEW", c.family);
    f.attachments = c.attachments;
    auto r = check(f);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.what << ": " << r.error().message();
    } else {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error().message(), c.error) << c.what;
    }
  }
  // A filter's own stored bindings are no claim against it.
  auto again = stored_filter("HELD");
  again.attachments = {ae0_in};
  EXPECT_TRUE(check(again));
}

}  // namespace
}  // namespace cvbgp::api
