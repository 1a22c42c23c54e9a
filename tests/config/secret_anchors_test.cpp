/*
 * Runs check_secret_anchors over small YAML texts and compares whether each one is refused. The
 * texts place anchors and aliases on a secret, on a section or root that holds one, in a second
 * document, and on parts that have nothing to do with secrets. A refusal has the same fixed
 * message whichever way the secret could be copied.
 */
#include <gtest/gtest.h>

#include "config/secret_keys.hpp"

namespace cvbgp::config {
namespace {

// An anchor on a secret, or an alias that brings one to a key, is refused
// before a masked value takes the file's secret; anchors elsewhere pass.
TEST(SecretAnchors, RefusesEveryWayASecretCanBeCopied) {
  struct Case {
    const char* name;
    const char* text;
    bool refused;
  };
  // Key case doesn't matter, and aliases are followed through several steps: in "alias two steps
  // away" oauth takes b, whose client_secret takes a. An anchor on a list around a secret or on
  // the key's name passes, and so does text that doesn't parse, since this check reports nothing
  // but anchors and aliases.
  const Case cases[] = {
      {"plain secrets", "oauth:\n  client_secret: \"********\"\n  callback_url: https://x/cb\n", false},
      {"anchors elsewhere", "server: &s\n  asn: 1\nmetrics: {listen: &l ':9'}\nadmin: {listen: *l}\n", false},
      {"alias of a map without secrets", "base: &b {client_id: x}\noauth: *b\n", false},
      {"anchored placeholder", "oauth:\n  client_secret: &leak \"********\"\n  callback_url: *leak\n", true},
      {"anchored value unused", "edge:\n  central_secret: &s real\n", true},
      {"case of the key", "OAuth:\n  Client_Secret: &leak x\n", true},
      {"alias into a secret", "x: &v abc\noauth:\n  client_secret: *v\n", true},
      {"anchored section", "edge: &e\n  central_secret: \"********\"\nother: *e\n", true},
      {"anchored list around", "list: &l [{client_secret: x}]\n", false},
      {"alias of a map with a secret", "base: &b {client_secret: x}\noauth: *b\n", true},
      {"alias two steps away", "a: &a x\nb: &b {client_secret: *a}\noauth: *b\n", true},
      {"secret inside an anchored root", "&root\noauth: {client_secret: x}\n", true},
      {"nested secret key", "edge:\n  mx204_ssh: &m {password: \"********\"}\n", true},
      {"second document", "server: {}\n---\ncontrol_plane:\n  secret: &c y\n", true},
      {"anchored key name", "? &k client_secret\n: x\n", false},
      {"no yaml", "oauth: [unclosed\n", false},
  };
  for (const auto& c : cases) {
    auto r = check_secret_anchors(c.text);
    // A result that tests false is a refusal, hence the negation against the refused flag.
    EXPECT_EQ(!r, c.refused) << c.name;
    if (!r) {
      EXPECT_EQ(r.error().message(), "a secret can't be anchored or aliased") << c.name;
    }
  }
}

}  // namespace
}  // namespace cvbgp::config
