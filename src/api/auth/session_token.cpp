/*
 * Makes and reads signed session tokens. Creation joins the user's three fields and the expiry
 * with "|" and appends "." and an HMAC over that text. Reading goes the other way: it cuts at the
 * last ".", compares the signature before it looks at a field, then splits the payload and tests
 * the expiry.
 */
#include "api/auth/session_token.hpp"

#include <charconv>
#include <vector>

#include <fmt/format.h>

#include "crypto/digest.hpp"

namespace cvbgp::api {

namespace {

// The views point into the payload's own text and must not outlive it. Empty fields count: "a||b"
// gives three, an empty payload one.
std::vector<std::string_view> split_fields(std::string_view payload) {
  std::vector<std::string_view> fields;
  while (true) {
    auto bar = payload.find('|');
    fields.push_back(payload.substr(0, bar));
    if (bar == std::string_view::npos) return fields;
    payload.remove_prefix(bar + 1);
  }
}

// A field that is not a decimal integer reads as 0 (and thus as expired).
std::int64_t parse_expiry(std::string_view text) {
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use, so "12x" is caught by the end test and
  // an overflow by `ec`.
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

}  // namespace

std::string create_session_token(std::string_view key, const SessionUser& user, std::int64_t expiry_unix) {
  std::string payload = fmt::format("{}|{}|{}|{}", user.id, user.username, user.role, expiry_unix);
  std::string signature = crypto::hmac_sha256_hex(key, payload);
  return payload + "." + signature;
}

base::Result<SessionToken> read_session_token(std::string_view key, std::string_view token, std::int64_t now_unix) {
  // The last ".": user names may hold dots, signatures never do.
  auto dot = token.rfind('.');
  if (dot == std::string_view::npos) return base::fail("invalid token format");
  std::string_view payload = token.substr(0, dot);
  std::string_view signature = token.substr(dot + 1);
  if (!crypto::constant_time_equal(crypto::hmac_sha256_hex(key, payload), signature))
    return base::fail("invalid signature");
  auto fields = split_fields(payload);
  if (fields.size() != 4) return base::fail("invalid payload");
  const std::int64_t expiry = parse_expiry(fields[3]);
  if (expiry < now_unix) return base::fail("session expired");
  // The fields are views into `token`, so they are copied for the result to outlive it.
  return SessionToken{SessionUser{std::string(fields[0]), std::string(fields[1]), std::string(fields[2])}, expiry,
                      std::string(signature)};
}

base::Result<SessionUser> validate_session_token(std::string_view key, std::string_view token,
                                                 std::int64_t now_unix) {
  auto read = read_session_token(key, token, now_unix);
  if (!read) return base::fail(read.error());
  return std::move(read->user);
}

}  // namespace cvbgp::api
