#include "policy/rpki_roa.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace cvbgp::policy {
namespace {

TEST(RoaFeed, ReadsEveryAsnForm) {
  struct Case {
    const char* asn_json;
    std::uint32_t want;
  };
  for (const Case& c : {Case{"64496", 64496}, Case{R"("AS64496")", 64496}, Case{R"("as64496 ")", 64496},
                        Case{R"(" 64496")", 64496}, Case{R"("4294967295")", 4294967295u}, Case{"null", 0},
                        Case{"4294967295", 4294967295u}}) {
    std::string doc = std::string(R"({"roas":[{"asn":)") + c.asn_json +
                      R"(,"prefix":"192.0.2.0/24","maxLength":24,"ta":"ripe"}]})";
    auto roas = decode_roa_feed(doc);
    ASSERT_TRUE(roas) << c.asn_json << ": " << roas.error().message();
    ASSERT_EQ(roas->size(), 1u);
    EXPECT_EQ((*roas)[0].asn, c.want) << c.asn_json;
  }
}

TEST(RoaFeed, KeepsFieldsAsGivenAndIgnoresOtherKeys) {
  auto roas = decode_roa_feed(R"({"metadata":{"buildtime":"x"},"ROAS":[
      {"ASN":"AS64496","Prefix":"2001:DB8::/32","MAXLENGTH":48,"TA":"arin","expires":1},
      {"prefix":"192.0.2.1/24"}]})");
  ASSERT_TRUE(roas) << roas.error().message();
  ASSERT_EQ(roas->size(), 2u);
  EXPECT_EQ((*roas)[0].prefix, "2001:DB8::/32");
  EXPECT_EQ((*roas)[0].max_length, 48);
  EXPECT_EQ((*roas)[0].source, "arin");
  EXPECT_EQ((*roas)[1].prefix, "192.0.2.1/24");
  EXPECT_EQ((*roas)[1].asn, 0u);
  EXPECT_EQ((*roas)[1].max_length, 0);

  auto nested = decode_roa_feed(R"({"metadata":{"roas":[{"asn":"ASX"}],"list":[[1],{"a":null}]},"roas":[
      {"extra":{"asn":"ASX","roas":[]},"Prefix":"10.0.0.0/8","prefix":"192.0.2.0/24","ASN":1,"Asn":2,"tags":[[]]},
      null],"after":{"roas":"ignored"}})");
  ASSERT_TRUE(nested) << nested.error().message();
  ASSERT_EQ(nested->size(), 2u);
  EXPECT_EQ((*nested)[0].prefix, "192.0.2.0/24") << "the exact key wins";
  EXPECT_EQ((*nested)[0].asn, 1u) << "the first folded key wins";
  EXPECT_EQ((*nested)[1].prefix, "") << "null reads as an empty ROA";

  auto none = decode_roa_feed(R"({"other":[]})");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(RoaFeed, OneBadRecordFailsTheDocument) {
  struct Case {
    const char* doc;
    const char* error;
  };
  for (const Case& c : {
           Case{R"({"roas":[{"asn":"ASX1","prefix":"192.0.2.0/24"}]})", R"(roa asn "X1": invalid syntax)"},
           Case{R"({"roas":[{"asn":"AS"}]})", R"(roa asn "": invalid syntax)"},
           Case{R"({"roas":[{"asn":"AS4294967296"}]})", R"(roa asn "4294967296": value out of range)"},
           Case{R"({"roas":[{"asn":"-1"}]})", R"(roa asn "-1": invalid syntax)"},
           Case{R"({"roas":[{"asn":-1}]})", "roa asn -1: not an unsigned 32-bit number"},
           Case{R"({"roas":[{"asn":4294967296}]})", "roa asn 4294967296: not an unsigned 32-bit number"},
           Case{R"({"roas":[{"asn":1.5}]})", "roa asn 1.5: not an unsigned 32-bit number"},
           Case{R"({"roas":[{"asn":true}]})", "roa asn true: not a number or a text"},
           Case{R"({"roas":[{"asn":{"n":1}}]})", "roa asn object: not a number or a text"},
           Case{R"({"roas":[{"prefix":["192.0.2.0/24"]}]})", R"(field "prefix": cannot decode array as string)"},
           Case{R"({"roas":[1]})", "cannot decode number as object"},
           Case{R"({"roas":[]} {})", "parsing JSON"},
           Case{R"({"roas":[{"prefix":24}]})", "prefix"},
           Case{R"({"roas":[{"maxLength":"24"}]})", "maxLength"},
           Case{R"({"roas":{}})", "roas"},
           Case{R"([])", "object"},
           Case{R"({"roas":[)", "parsing JSON"},
       }) {
    auto roas = decode_roa_feed(c.doc);
    ASSERT_FALSE(roas) << c.doc;
    EXPECT_THAT(roas.error().message(), ::testing::HasSubstr(c.error)) << c.doc;
  }
}

}  // namespace
}  // namespace cvbgp::policy
