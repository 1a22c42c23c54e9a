#include "base/json.hpp"

#include <gtest/gtest.h>

namespace cvbgp::base {
namespace {

struct Peer {
  std::string address;
  std::uint32_t asn = 0;
  bool enabled = false;
  std::vector<std::string> capabilities;
  std::optional<Time> since;
};

Result<void> decode_json(const Json& j, Peer& out) {
  return ObjectReader(j)
      .required("address", out.address)
      .field("asn", out.asn)
      .field("enabled", out.enabled)
      .field("capabilities", out.capabilities)
      .field("since", out.since)
      .finish();
}

TEST(JsonDecode, LenientKeysAndUnknownFields) {
  Peer p;
  auto r = decode_json_text(R"({"ADDRESS":"192.0.2.1","Asn":65001,"extra":{"x":1},"enabled":true,
                                "capabilities":["unicast"],"since":"2026-01-02T03:04:05Z"})",
                            p);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(p.address, "192.0.2.1");
  EXPECT_EQ(p.asn, 65001u);
  EXPECT_TRUE(p.enabled);
  EXPECT_EQ(p.capabilities, std::vector<std::string>{"unicast"});
  ASSERT_TRUE(p.since);
  EXPECT_EQ(format_rfc3339(*p.since), "2026-01-02T03:04:05Z");
}

TEST(JsonDecode, ExactKeyWinsOverFoldedOne) {
  Peer p;
  ASSERT_TRUE(decode_json_text(R"({"Address":"a","address":"b"})", p));
  EXPECT_EQ(p.address, "b");
}

TEST(JsonDecode, FailuresTable) {
  struct Case {
    const char* body;
    const char* error_part;
  };
  const Case cases[] = {
      {R"({"address":"a","asn":"65001"})", "field \"asn\": cannot decode string as integer"},
      {R"({"address":"a","asn":-1})", "overflows"},
      {R"({"address":"a","asn":4294967296})", "overflows"},
      {R"({"address":"a","asn":1.5})", "cannot decode number as integer"},
      {R"({"address":"a","capabilities":"unicast"})", "cannot decode string as array"},
      {R"({"address":""})", "failed on the 'required' tag"},
      {R"({"asn":1})", "failed on the 'required' tag"},
      {R"([1,2])", "cannot decode array as object"},
      {R"({"address":)", "parsing JSON"},
      {R"({"address":"a","since":"yesterday"})", "not RFC 3339"},
  };
  for (const auto& c : cases) {
    Peer p;
    auto r = decode_json_text(c.body, p);
    ASSERT_FALSE(r) << c.body;
    EXPECT_NE(r.error().message().find(c.error_part), std::string::npos) << c.body << " -> " << r.error().message();
  }
}

TEST(JsonEncode, DeclaredOrderAndNullLists) {
  Json j;
  j["zeta"] = 1;
  j["alpha"] = list_or_null(std::vector<std::string>{});
  j["mid"] = time_json(zero_time());
  EXPECT_EQ(j.dump(), R"({"zeta":1,"alpha":null,"mid":"0001-01-01T00:00:00Z"})");
}

}  // namespace
}  // namespace cvbgp::base
