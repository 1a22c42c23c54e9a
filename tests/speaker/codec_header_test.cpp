#include <gtest/gtest.h>

#include "speaker/codec/message.hpp"

namespace cvbgp::speaker {
namespace {

TEST(CodecHeader, KeepaliveRoundTrip) {
  const auto bytes = encode_keepalive();
  ASSERT_EQ(bytes.size(), kHeaderSize);
  auto decoded = decode_message(bytes, CodecOptions{});
  ASSERT_TRUE(decoded.has_value());
  EXPECT_TRUE(std::holds_alternative<Keepalive>(*decoded));
}

}  // namespace
}  // namespace cvbgp::speaker
