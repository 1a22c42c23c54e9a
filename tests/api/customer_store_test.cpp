// The customer list: shared records that a change replaces whole, changes
// of one id one after the other, and what answers show of a customer.
#include "api/customers/customer_store.hpp"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/customers/customer_answers.hpp"
#include "base/chrono_literals.hpp"
#include "support/eventually.hpp"

namespace cvbgp::api {
namespace {

// Readers get a shared pointer to the stored record. A change puts a new record in its place and
// leaves the old one as it was for those still holding it.
TEST(CustomerStore, HandsOutStoredRecordsAndReplacesThemWhole) {
  CustomerStore store;
  EXPECT_EQ(store.get("cust-1"), nullptr);
  EXPECT_TRUE(store.list().empty());
  store.set({.id = "cust-1", .name = "Acme", .peer_asn = 64512});
  auto first = store.get("cust-1");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(store.get("cust-1"), first) << "the stored record itself, not a copy";

  store.set({.id = "cust-1", .name = "Acme Two", .peer_asn = 64512});
  EXPECT_EQ(first->name, "Acme") << "a record read before a change stays whole";
  EXPECT_EQ(store.get("cust-1")->name, "Acme Two");

  store.import({{.id = "cust-2", .name = "B"}, {.id = "cust-1", .name = "Restored"}});
  // The import brings one new id and one already stored. Two entries afterwards mean that cust-1
  // was replaced, not added a second time.
  EXPECT_EQ(store.list().size(), 2u);
  EXPECT_EQ(store.get("cust-1")->name, "Restored");
  store.remove("cust-1");
  // Removing an unknown id does nothing and is no error.
  store.remove("nope");
  EXPECT_EQ(store.get("cust-1"), nullptr);
  ASSERT_EQ(store.export_section().size(), 1u);
  EXPECT_EQ(store.export_section()[0].id, "cust-2");
}

TEST(CustomerStore, ChangesOfOneIdWaitForEachOtherAndOthersDoNot) {
  CustomerStore store;
  // Held through a pointer so that the lock can be released in the middle of the test with
  // reset().
  auto held = std::make_unique<CustomerStore::ChangeLock>(store.lock_changes("cust-1"));
  std::atomic<bool> same_done = false, other_done = false;
  std::thread same([&] {
    auto l = store.lock_changes("cust-1");
    same_done = true;
  });
  std::thread other([&] {
    auto l = store.lock_changes("cust-2");
    other_done = true;
  });
  // Waiting for cust-2 first shows that its lock is free while cust-1 is held. One lock for all
  // ids would time out here.
  EXPECT_TRUE(test::eventually([&] { return other_done.load(); }, 10s));
  EXPECT_FALSE(same_done) << "a second change of the id ran while the first held it";
  held.reset();
  EXPECT_TRUE(test::eventually([&] { return same_done.load(); }, 10s));
  // The joins have to come after the reset: before it, the first thread would still be waiting for
  // the lock and the join would not return.
  same.join();
  other.join();
}

// An answer replaces the password by has_password, which is false for an empty one. The JSON form
// of the record itself keeps it, because the state file is written from that.
TEST(CustomerAnswers, ThePasswordIsWriteOnly) {
  const store::Customer c{.id = "cust-1", .name = "Acme", .password = "md5-secret"};
  const auto shown = customer_answer(c);
  EXPECT_FALSE(shown.contains("password"));
  EXPECT_EQ(shown["has_password"], true);
  EXPECT_EQ(shown["id"], "cust-1");
  EXPECT_EQ(customer_answer({.id = "cust-2"})["has_password"], false);
  EXPECT_EQ(base::Json(c)["password"], "md5-secret") << "the state file's form keeps it";
}

TEST(CustomerAnswers, ControlPlaneCustomersPointToTheirTavrinPage) {
  struct Case {
    store::Customer customer;
    const char* url;
  };
  // The POP is the id without "cp-" and without the ASN at the end, so cp-ams-2-65001 gives ams-2.
  // The third row shows the query encoding, with a space as "+". An id without "cp-" has no POP to
  // read, so the link stops at the peer page.
  const Case cases[] = {
      {{.id = "cp-ams-65001", .peer_asn = 65001, .source = "control-plane"},
       "https://tavrin.example/infra/ipam/bgp/peer/65001?location=ams"},
      {{.id = "cp-ams-2-65001", .peer_asn = 65001}, "https://tavrin.example/infra/ipam/bgp/peer/65001?location=ams-2"},
      {{.id = "cp-a&b=c #-65001", .peer_asn = 65001},
       "https://tavrin.example/infra/ipam/bgp/peer/65001?location=a%26b%3Dc+%23"},
      {{.id = "cust-5", .peer_asn = 65001, .source = "control-plane"}, "https://tavrin.example/infra/ipam/bgp/peer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.customer.id);
    EXPECT_EQ(tavrin_peer_url("https://tavrin.example", c.customer), c.url);
    // Either sign is enough for the refusal: a "cp-" id without a source, as in the second row, or
    // the source alone, as in the last.
    auto refused = reject_control_plane_edit("https://tavrin.example", c.customer);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code(), 409);
    EXPECT_EQ(base::Json::parse(refused->body),
              (base::Json{{"error", "customer is managed by the PHP control plane and is read-only here — edit it in Tavrin"},
                          {"edit_url", c.url},
                          {"source", "control-plane"},
                          {"read_only", true}}));
  }
  // An empty base address leaves a link relative to the host.
  EXPECT_EQ(tavrin_peer_url("", {.id = "cp-ams-65001", .peer_asn = 65001}), "/infra/ipam/bgp/peer/65001?location=ams");
  // The id prefix is compared with case, so "CP-" is an ordinary customer and the edit is let
  // through.
  EXPECT_FALSE(reject_control_plane_edit("", {.id = "CP-ams-65001"}));
  EXPECT_FALSE(reject_control_plane_edit("", {.id = "cust-1"}));
}

}  // namespace
}  // namespace cvbgp::api
