#include "policy/irr_irrd_reply.hpp"

#include <optional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace cvbgp::policy {
namespace {

TEST(IrrdReply, Framing) {
  struct Case {
    const char* name;
    std::string_view sent;
    std::optional<std::string_view> data;  // none: the answer fails
    const char* error;  // the failure's message
    bool broken;        // later answers can't be framed
  };
  const Case cases[] = {
      {"data", "A8\nAS64496\nC\n", "AS64496\n", "", false},
      {"carriage returns", "A8\r\nAS64496\nC\r\n", "AS64496\n", "", false},
      {"empty length", "A0\nC\n", "", "", false},
      {"no data", "C\n", "", "", false},
      {"not found", "D\n", std::nullopt, "not found", false},
      {"error line", "F  no such set \n", std::nullopt, "irrd error: no such set", false},
      {"error after data", "A8\nAS64496\nF late\n", std::nullopt, "irrd error after data: F late", false},
      {"unknown reply", "X\n", std::nullopt, "unexpected irrd reply \"X\"", false},
      {"no digits", "A\n", std::nullopt, "bad length line \"A\"", true},
      {"negative length", "A-1\n", std::nullopt, "bad length line \"A-1\"", true},
      {"trailing text", "A8x\n", std::nullopt, "bad length line \"A8x\"", true},
      {"huge length", "A5000000000\n", std::nullopt, "bad length line \"A5000000000\"", true},
      {"short data", "A10\nAS1\n", std::nullopt, "EOF", true},
      {"no line end", "A8", std::nullopt, "EOF", true},
      {"embedded NUL", std::string_view("A2\n\0\nC\n", 7), std::string_view("\0\n", 2), "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IrrdTextSource in(c.sent);
    auto answer = read_irrd_answer(in);
    if (c.data) {
      ASSERT_TRUE(answer) << answer.error().message();
      EXPECT_EQ(*answer, *c.data);
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error().message(), c.error);
    }
    EXPECT_EQ(in.broken(), c.broken);
  }
}

TEST(IrrdReply, AnswersFollowOneAnother) {
  IrrdTextSource in("A8\nAS64496\nC\nD\nC\n");
  EXPECT_EQ(read_irrd_answer(in).value(), "AS64496\n");
  EXPECT_EQ(read_irrd_answer(in).error().message(), "not found");
  EXPECT_EQ(read_irrd_answer(in).value(), "");
  EXPECT_TRUE(in.at_end());
}

TEST(IrrdReply, WordsOfTheData) {
  EXPECT_THAT(parse_irrd_members("AS64497 as64496 AS64497 AS-NESTED 64498\tAS\nAS4294967296 AS4294967295"),
              ::testing::ElementsAre(64496, 64497, 64498, 4294967295u));
  const std::string_view prefixes = "192.0.2.128/25 192.0.2.64/26 192.0.2.128/25 junk 2001:db8::/32 10.0.0.1 ::/0";
  EXPECT_THAT(parse_irrd_prefixes(prefixes, false), ::testing::ElementsAre("192.0.2.128/25", "192.0.2.64/26"));
  EXPECT_THAT(parse_irrd_prefixes(prefixes, true), ::testing::ElementsAre("2001:db8::/32", "::/0"));
}

}  // namespace
}  // namespace cvbgp::policy
