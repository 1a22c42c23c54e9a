// The deployer-key store on a manual clock, the state-file section, and the
// guard's reading of the presented key and the client address.
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/auth/deployer_guard.hpp"
#include "api/auth/deployer_key_store.hpp"
#include "base/chrono_literals.hpp"
#include "base/json.hpp"
#include "crypto/digest.hpp"
#include "support/loopback.hpp"
#include "support/manual_clock.hpp"

namespace cvbgp::api {
namespace {

// The result is dereferenced unchecked, so `text` must be valid RFC 3339.
base::Time at(std::string_view text) { return *base::parse_rfc3339(text); }

class DeployerKeyStoreTest : public ::testing::Test {
 protected:
  // Declared before the store that is built on it. Time stands still at 10:00:00 until a test
  // advances it, so expiry can be checked to the second.
  test::ManualClock clock{at("2026-12-16T10:00:00Z")};
  DeployerKeyStore store{clock};
};

TEST_F(DeployerKeyStoreTest, MintedKeyHasItsForm) {
  auto m = store.mint("field laptop", "Ana");
  // 49 characters are the 6 of "cvdpl_" and 43 more from letters, digits, "-" and "_".
  ASSERT_EQ(m.key.size(), 49u);
  EXPECT_TRUE(m.key.starts_with("cvdpl_"));
  EXPECT_TRUE(std::ranges::all_of(m.key.substr(6), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
  })) << m.key;
  // 15 characters are the 3 of "dk_" and 12 lower-case hex digits. isxdigit also takes A to F,
  // hence the extra isupper test below.
  ASSERT_EQ(m.record.id.size(), 15u);
  EXPECT_TRUE(m.record.id.starts_with("dk_"));
  EXPECT_TRUE(std::ranges::all_of(m.record.id.substr(3), [](char c) { return std::isxdigit(c) && !std::isupper(c); }));
  // The hash covers the whole key, prefix included.
  EXPECT_EQ(m.record.hash, crypto::sha256_hex(m.key));
  EXPECT_EQ(m.record.name, "field laptop");
  EXPECT_EQ(m.record.created_by, "Ana");
  EXPECT_EQ(m.record.created_at, clock.wall());
  EXPECT_EQ(m.record.expires_at, clock.wall() + 24h);
  EXPECT_TRUE(base::is_zero(m.record.last_used_at));
  // The clock hasn't moved since the first mint, so the difference can't come from the time.
  EXPECT_NE(store.mint("again", "Ana").key, m.key);
}

TEST_F(DeployerKeyStoreTest, ExportHoldsHashesNewestFirstAndNeverAKey) {
  EXPECT_EQ(store.export_section(), "") << "no live key: no section";
  auto first = store.mint("first", "Ana");
  // Gives the two keys different creation times; without it newest first would have no meaning
  // here.
  clock.advance(1s);
  auto second = store.mint("second", "");
  // Only the second key is used, so the export shows one record with a last use and one without.
  ASSERT_TRUE(store.validate(second.key, "192.0.2.7"));
  const std::string text = store.export_section();
  EXPECT_EQ(text.find(first.key), std::string::npos);
  EXPECT_EQ(text.find(second.key), std::string::npos);
  auto doc = base::Json::parse(text);
  ASSERT_EQ(doc.size(), 2u);
  EXPECT_EQ(doc[0]["id"], second.record.id);
  EXPECT_EQ(doc[0]["hash"], second.record.hash);
  EXPECT_EQ(doc[0]["last_used_ip"], "192.0.2.7");
  EXPECT_EQ(doc[1]["id"], first.record.id);
  std::vector<std::string> keys;
  // The names are collected in the order they were written, which is not alphabetical, so the
  // order of the fields is checked too.
  for (const auto& [k, v] : doc[1].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "hash", "created_by", "created_at", "expires_at",
                                            "last_used_at"}))
      << "an unused key has its zero last use and no address";
  EXPECT_EQ(doc[1]["last_used_at"], "0001-01-01T00:00:00Z");

  // Another daemon on the same file accepts both keys.
  DeployerKeyStore restored{clock};
  // load returns how many keys it took. The hashes in the text are enough to accept the keys
  // themselves.
  EXPECT_EQ(restored.load(text), 2u);
  EXPECT_TRUE(restored.validate(first.key, "192.0.2.8"));
  EXPECT_TRUE(restored.validate(second.key, "192.0.2.8"));
  EXPECT_EQ(restored.list().front().created_at, second.record.created_at);
}

TEST_F(DeployerKeyStoreTest, ValidAtTheInstantOfExpiryAndGoneASecondLater) {
  auto m = store.mint("laptop", "Ana");
  // Exactly the lifetime of a key: at 24 hours it is still good, one second later it is refused.
  clock.advance(24h);
  auto ok = store.validate(m.key, "127.0.0.1");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->last_used_at, clock.wall());
  EXPECT_EQ(ok->last_used_ip, "127.0.0.1");
  EXPECT_EQ(store.list().at(0).last_used_ip, "127.0.0.1");
  clock.advance(1s);
  EXPECT_FALSE(store.validate(m.key, "127.0.0.1"));
  EXPECT_TRUE(store.list().empty());
  // The refused validate above also removed the record, so there is nothing left to revoke.
  EXPECT_FALSE(store.revoke(m.record.id)) << "deleted when presented after expiry";
}

TEST_F(DeployerKeyStoreTest, RefusesTextsThatAreNoLiveKey) {
  auto m = store.mint("laptop", "Ana");
  // In order: nothing, less than the prefix, a key without its prefix, the right rest after
  // another prefix, one character too many (50) and one too few (48).
  for (std::string bad : {std::string(), std::string("cvdpl"), m.key.substr(6), "cvadm_" + m.key.substr(6),
                          m.key + "x", m.key.substr(0, 48)})
    EXPECT_FALSE(store.validate(bad, "127.0.0.1")) << bad;
  EXPECT_TRUE(base::is_zero(store.list().at(0).last_used_at)) << "a refused text is no use";
}

TEST_F(DeployerKeyStoreTest, RevokeOneAndAll) {
  auto a = store.mint("a", "Ana");
  auto b = store.mint("b", "Ana");
  EXPECT_TRUE(store.revoke(a.record.id));
  EXPECT_FALSE(store.revoke(a.record.id));
  EXPECT_FALSE(store.validate(a.key, "127.0.0.1"));
  EXPECT_TRUE(store.validate(b.key, "127.0.0.1"));
  store.mint("c", "Ana");
  // The key "a" was revoked before, so "b" and "c" are the two that count.
  EXPECT_EQ(store.revoke_all(), 2u);
  EXPECT_FALSE(store.validate(b.key, "127.0.0.1"));
  EXPECT_EQ(store.revoke_all(), 0u);
}

TEST_F(DeployerKeyStoreTest, RevokeAllOfOnlyExpiredKeysCountsNone) {
  auto a = store.mint("a", "Ana");
  store.mint("b", "Ana");
  // One second past the lifetime of both keys. Neither has been presented since, and still
  // revoke_all doesn't count them.
  clock.advance(24h + 1s);
  EXPECT_EQ(store.revoke_all(), 0u);
  EXPECT_FALSE(store.validate(a.key, "127.0.0.1"));
}

TEST_F(DeployerKeyStoreTest, LoadDropsEntriesWithoutIdOrHashAndExpiredOnes) {
  auto live = store.mint("live", "Ana");
  const auto rec = base::Json::parse(store.export_section())[0];
  // Empties one field of a good record. The record gets an id of its own, such as "dk_hash", so it
  // can't be dropped merely for sharing the id of `rec`; for "id" itself the id must be emptied
  // last, or that line would fill it again.
  auto without = [&](const char* key) {
    auto r = rec;
    r[key] = "";
    r["id"] = std::string("dk_") + key;
    if (std::string_view(key) == "id") r["id"] = "";
    return r;
  };
  auto expired = rec;
  expired["id"] = "dk_expired0000";
  // One second before the clock's 10:00:00, so already expired.
  expired["expires_at"] = "2026-12-16T09:59:59Z";
  auto at_now = rec;
  at_now["id"] = "dk_atnow000000";
  // Its own hash, so this record and `rec` don't stand for the same key.
  at_now["hash"] = std::string(64, 'a');
  // Expires at this very instant and is kept, by the same rule as in validate.
  at_now["expires_at"] = "2026-12-16T10:00:00Z";
  // Of the six entries the last two are taken. The null is skipped like the incomplete ones and
  // doesn't make the load fail.
  base::Json doc = base::Json::array({without("id"), without("hash"), expired, nullptr, at_now, rec});

  DeployerKeyStore other{clock};
  EXPECT_EQ(other.load(doc.dump()), 2u);
  auto listed = other.list();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_TRUE(other.validate(live.key, "127.0.0.1"));
  EXPECT_FALSE(other.load_failed());

  EXPECT_EQ(other.load(""), 0u);
  EXPECT_EQ(other.load("{not json"), 0u);
  EXPECT_TRUE(other.load_failed());
  // Still the two keys of the first load, after an empty text and a broken one.
  EXPECT_EQ(other.list().size(), 2u) << "a bad section takes nothing and drops nothing";
}

// The text depends on the zone of the machine, so it is parsed back and compared as an instant,
// down to the nanosecond. The zero time has one fixed text in any zone.
TEST(DeployerKeyTime, LocalZoneWithNanoseconds) {
  EXPECT_EQ(deployer_key_time(base::zero_time()), "0001-01-01T00:00:00Z");
  auto t = at("2026-12-16T10:00:00.123456789Z");
  auto text = deployer_key_time(t);
  EXPECT_EQ(*base::parse_rfc3339(text), t) << text;
}

// Builds a request as if it had come from `peer`, which must be an address in text form, since
// make_address throws on anything else. The port plays no part in the tables below.
http::Request request_with(const std::vector<std::pair<std::string, std::string>>& headers,
                           const std::string& peer = "127.0.0.1") {
  http::Message m{http::Verb::get, "/api/deployer/templates", 11};
  for (const auto& [k, v] : headers) m.set(k, v);
  auto req = http::Request::from_message(std::move(m));
  EXPECT_TRUE(req);
  req->set_remote({boost::asio::ip::make_address(peer), 40000});
  return std::move(*req);
}

// "Bearer" counts only in this spelling, and only its value is trimmed. With another scheme the
// X-CV-Deployer-Key header is read. The result is just the text presented: "cvdpl_abc" is far too
// short for a real key and comes back all the same.
TEST(PresentedDeployerKey, HeaderTable) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string key;
  } cases[] = {
      {"bearer", {{"Authorization", "Bearer cvdpl_abc"}}, "cvdpl_abc"},
      {"bearer trimmed", {{"Authorization", "Bearer   cvdpl_abc  "}}, "cvdpl_abc"},
      {"bearer beats the header", {{"Authorization", "Bearer cvdpl_a"}, {"X-CV-Deployer-Key", "cvdpl_b"}}, "cvdpl_a"},
      {"lower-case bearer falls through", {{"Authorization", "bearer cvdpl_a"}, {"X-CV-Deployer-Key", "cvdpl_b"}},
       "cvdpl_b"},
      {"other scheme falls through", {{"Authorization", "Basic eDp5"}, {"X-CV-Deployer-Key", "cvdpl_b"}}, "cvdpl_b"},
      {"bearer and spaces only", {{"Authorization", "Bearer   "}}, ""},
      {"header as it stands", {{"X-CV-Deployer-Key", "cvdpl_b"}}, "cvdpl_b"},
      {"nothing", {}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(presented_deployer_key(request_with(c.headers)), c.key) << c.name;
}

TEST(DeployerClientAddress, ForwardingHeadersOnlyFromTrustedPeers) {
  const std::vector<std::string> loopback{"127.0.0.1", "::1"};
  const std::vector<std::string> none;
  // A loopback address that is not in the trusted list.
  const std::string other = test::CaseLoopback(test::LoopbackNet::kApiDeployerKeys).address(1);
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string peer;
    // A reference to one of the two lists above, which outlive the table.
    const std::vector<std::string>& trusted;
    std::string address;
  } cases[] = {
      {"no header", {}, "127.0.0.1", loopback, "127.0.0.1"},
      {"forwarded for", {{"X-Forwarded-For", "198.51.100.4, 10.0.0.1"}}, "127.0.0.1", loopback, "198.51.100.4"},
      {"real ip", {{"X-Real-IP", "2001:db8::5"}}, "::1", loopback, "2001:db8::5"},
      {"forwarded for beats real ip", {{"X-Forwarded-For", "198.51.100.4"}, {"X-Real-IP", "198.51.100.5"}},
       "127.0.0.1", loopback, "198.51.100.4"},
      {"not only addresses", {{"X-Forwarded-For", "198.51.100.4, unknown"}, {"X-Real-IP", "198.51.100.5"}},
       "127.0.0.1", loopback, "198.51.100.5"},
      {"untrusted peer", {{"X-Forwarded-For", "198.51.100.4"}}, other, loopback, other},
      {"nothing trusted", {{"X-Forwarded-For", "198.51.100.4"}}, "127.0.0.1", none, "127.0.0.1"},
      {"mapped peer", {{"X-Forwarded-For", "198.51.100.4"}}, "::ffff:127.0.0.1", loopback, "198.51.100.4"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(client_address(request_with(c.headers, c.peer), c.trusted), c.address) << c.name;
}

}  // namespace
}  // namespace cvbgp::api
