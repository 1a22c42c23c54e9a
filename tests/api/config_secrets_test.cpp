// The secrets of the configuration file as the system page shows and takes
// them back: each secret value becomes the placeholder in place, whatever its
// style, with everything else byte for byte as it was; a placeholder posted
// back takes the file's value exactly as it was written.
#include "api/system/config_secrets.hpp"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/config.hpp"

namespace cvbgp::api::sysadmin {
namespace {

// All seven, written in every style, with comments, mixed-case keys, a
// reference and values that only look like secrets.
constexpr const char* kFull = R"(# cv-bgp central instance
server:
  asn: 65550   # our AS
  router_id: 192.0.2.254
OAuth:
  client_id: console
  Client_Secret: plain-oauth-s3cret   # from the account service
  session_key_prefix: 'single ''quoted'' prefix'
  callback_url: ${OAUTH_CALLBACK}
control_plane:
  enabled: false
  SECRET: "double \"quoted\" cp-s3cret"
tavrin:
  endpoint: https://tavrin.example.net
  api_key: |
    block-api-key-line-1
    block-api-key-line-2

  sync_interval: 60s
edge:
  central_secret: edge-plain-s3cret
    continued-on-next-line
  mx204_ssh:
    host: 192.0.2.1
    Password: >-
      folded ssh
      password   # still the value
    username: admin
  MX204_SNMP: {host: 192.0.2.1, community: flow-c0mmunity}
# trailing comment
)";

// What has to come out for kFull. Values spread over several lines shrink to one placeholder, so
// the continuation of central_secret and the "# still the value" text inside the folded block go
// with them. Real comments, the blank line after api_key and the ${OAUTH_CALLBACK} reference stay.
constexpr const char* kFullMasked = R"(# cv-bgp central instance
server:
  asn: 65550   # our AS
  router_id: 192.0.2.254
OAuth:
  client_id: console
  Client_Secret: "********"   # from the account service
  session_key_prefix: "********"
  callback_url: ${OAUTH_CALLBACK}
control_plane:
  enabled: false
  SECRET: "********"
tavrin:
  endpoint: https://tavrin.example.net
  api_key: "********"

  sync_interval: 60s
edge:
  central_secret: "********"
  mx204_ssh:
    host: 192.0.2.1
    Password: "********"
    username: admin
  MX204_SNMP: {host: 192.0.2.1, community: "********"}
# trailing comment
)";

// Fragments instead of whole values, because a value over several lines doesn't occur in the file
// as one string. central_secret gives one fragment per line, so masking only its first line is
// caught. A fragment must not occur in the text that stays visible.
const std::vector<std::string> kFullSecrets = {
    "plain-oauth-s3cret", "quoted", "cp-s3cret", "block-api-key", "edge-plain-s3cret", "continued-on-next-line",
    "folded ssh", "flow-c0mmunity"};

// Reports each variable as unset, so loading a configuration doesn't depend on the environment of
// the machine that runs the tests. kFull still loads with its callback reference unset.
config::Environment no_environment() {
  config::Environment env;
  env.lookup = [](std::string_view) { return std::nullopt; };
  return env;
}

TEST(ConfigSecrets, MasksEveryStyleInPlace) {
  auto masked = mask_config_secrets(kFull);
  ASSERT_TRUE(masked) << masked.error().message();
  EXPECT_EQ(*masked, kFullMasked);
  // Checks independently of kFullMasked, so a secret left in the expected text by mistake would
  // still fail the test.
  for (const auto& s : kFullSecrets) EXPECT_THAT(*masked, ::testing::Not(::testing::HasSubstr(s)));
}

// name becomes the last part of the test's name, so it has to be unique in the suite and made of
// letters and digits. Where nothing is to be hidden, shown equals text.
struct MaskCase {
  const char* name;
  std::string text;
  std::string shown;
};

class MaskCases : public ::testing::TestWithParam<MaskCase> {};

TEST_P(MaskCases, ShowsTheText) {
  auto masked = mask_config_secrets(GetParam().text);
  ASSERT_TRUE(masked) << masked.error().message();
  EXPECT_EQ(*masked, GetParam().shown);
}

// References, quoted or not, and empty values stay visible. A key counts only in its own section:
// a top-level secret or server.password is left alone. Comments, tags, anchors and line endings
// around a value survive. An alias to a masked secret can stay, because the text it points to is
// already hidden. In a list below a secret key each element is masked by itself. Blank lines after
// a block stay in the file even under |+, which makes them part of the value.
INSTANTIATE_TEST_SUITE_P(
    Styles, MaskCases,
    ::testing::Values(
        MaskCase{"Reference", "tavrin:\n  api_key: ${TAVRIN_KEY}\n", "tavrin:\n  api_key: ${TAVRIN_KEY}\n"},
        MaskCase{"QuotedReference", "tavrin:\n  api_key: \"${TAVRIN_KEY}\"\n", "tavrin:\n  api_key: \"${TAVRIN_KEY}\"\n"},
        MaskCase{"EmptyAndNull", "tavrin:\n  api_key: \"\"\ncontrol_plane:\n  secret:\n  endpoint: x\n",
                 "tavrin:\n  api_key: \"\"\ncontrol_plane:\n  secret:\n  endpoint: x\n"},
        MaskCase{"SameNamesElsewhere", "secret: top\napi_key: top\nserver:\n  password: p\n  secret: s\n",
                 "secret: top\napi_key: top\nserver:\n  password: p\n  secret: s\n"},
        MaskCase{"ValueOnTheNextLine", "oauth:\n  client_secret:\n    on-next-line\n  client_id: x\n",
                 "oauth:\n  client_secret:\n    \"********\"\n  client_id: x\n"},
        MaskCase{"Tagged", "oauth:\n  client_secret: !!str 12345\n", "oauth:\n  client_secret: !!str \"********\"\n"},
        MaskCase{"Number", "oauth:\n  client_secret: 12345 # digits\n", "oauth:\n  client_secret: \"********\" # digits\n"},
        MaskCase{"CrLf", "oauth:\r\n  client_secret: abc\r\n  client_id: x\r\n",
                 "oauth:\r\n  client_secret: \"********\"\r\n  client_id: x\r\n"},
        MaskCase{"LiteralKeepingTrailingLines", "tavrin:\n  api_key: |+\n    k1\n\n\nx: 1\n",
                 "tavrin:\n  api_key: \"********\"\n\n\nx: 1\n"},
        MaskCase{"LiteralWithIndentation", "tavrin:\n  api_key: |2\n     k1\n    k2\nx: 1\n",
                 "tavrin:\n  api_key: \"********\"\nx: 1\n"},
        MaskCase{"FlowSequenceBelowASecret", "control_plane:\n  secret: [one, 'two']\n",
                 "control_plane:\n  secret: [\"********\", \"********\"]\n"},
        MaskCase{"WholeFlowDocument", "{edge: {mx204_ssh: {password: pw, host: h}}}\n",
                 "{edge: {mx204_ssh: {password: \"********\", host: h}}}\n"},
        MaskCase{"ColonsAndHashesInside", "oauth:\n  client_secret: a:b#c d  # note\n",
                 "oauth:\n  client_secret: \"********\"  # note\n"},
        MaskCase{"SecondDocument", "server:\n  asn: 1\n---\noauth:\n  client_secret: second-doc\n",
                 "server:\n  asn: 1\n---\noauth:\n  client_secret: \"********\"\n"},
        MaskCase{"AnchoredSecretUsedAgain", "oauth:\n  client_secret: &s shared\ncontrol_plane:\n  secret: *s\n",
                 "oauth:\n  client_secret: &s \"********\"\ncontrol_plane:\n  secret: *s\n"},
        MaskCase{"NoSecrets", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// text has to contain "hidden-value", the string the test looks for in the error.
struct RefusedCase {
  const char* name;
  std::string text;
};

class RefusedMasks : public ::testing::TestWithParam<RefusedCase> {};

// Rather nothing than a secret on the page.
TEST_P(RefusedMasks, ShowNothing) {
  auto masked = mask_config_secrets(GetParam().text);
  ASSERT_FALSE(masked) << *masked;
  // The error must not quote the input either, or the secret would get out through the message
  // instead of the page.
  EXPECT_THAT(masked.error().message(), ::testing::Not(::testing::HasSubstr("hidden-value")));
}

// The second case has an unclosed quote, so it can't be parsed. In the third, a plain value runs
// over two lines inside braces. That is refused, while the same continuation in block style, as
// for central_secret in kFull, is masked.
INSTANTIATE_TEST_SUITE_P(
    Unsafe, RefusedMasks,
    ::testing::Values(
        // The secret's text lies under a key that is shown.
        RefusedCase{"AliasOfAPlainKey", "notes: &n hidden-value\noauth:\n  client_secret: *n\n"},
        RefusedCase{"NoYaml", "oauth:\n  client_secret: \"hidden-value\n"},
        RefusedCase{"FlowScalarOverLines", "oauth: {client_secret: hidden-value\n  more, x: 1}\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConfigSecrets, PostedBackUnchangedKeepsTheFileByteForByte) {
  auto masked = mask_config_secrets(kFull);
  ASSERT_TRUE(masked);
  // The placeholder carries nothing about the old style, so quotes, block headers and indentation
  // all have to come from the current file.
  auto restored = restore_config_secrets(*masked, std::string_view(kFull));
  ASSERT_TRUE(restored) << restored.error().message();
  EXPECT_EQ(*restored, kFull);
}

TEST(ConfigSecrets, EditsBesideThePlaceholdersKeepTheSecrets) {
  std::string edited = kFullMasked;
  edited.replace(edited.find("asn: 65550"), 10, "asn: 65551");
  edited += "metrics:\n  enabled: true\n";
  auto restored = restore_config_secrets(edited, std::string_view(kFull));
  ASSERT_TRUE(restored) << restored.error().message();
  // The same two edits made on the unmasked file give the expected text, so restoring may change
  // nothing but the placeholders.
  std::string want = kFull;
  want.replace(want.find("asn: 65550"), 10, "asn: 65551");
  want += "metrics:\n  enabled: true\n";
  EXPECT_EQ(*restored, want);

  // Loading the result shows that the restored spellings still parse to the real values, not just
  // that the bytes match.
  auto cfg = config::load_text(*restored, no_environment());
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(cfg->server.asn, 65551u);
  EXPECT_EQ(cfg->oauth.client_secret, "plain-oauth-s3cret");
  EXPECT_EQ(cfg->oauth.session_key_prefix, "single 'quoted' prefix");
  EXPECT_EQ(cfg->control_plane.secret, "double \"quoted\" cp-s3cret");
  // The literal block keeps its line breaks and ends in exactly one, so the blank line that
  // follows it in the file adds nothing.
  EXPECT_EQ(cfg->tavrin.api_key, "block-api-key-line-1\nblock-api-key-line-2\n");
  // A plain value continued on the next line is joined with a single space.
  EXPECT_EQ(cfg->edge.central_secret, "edge-plain-s3cret continued-on-next-line");
  EXPECT_EQ(cfg->edge.mx204_ssh.password, "folded ssh password   # still the value");  // text of the block
  EXPECT_EQ(cfg->edge.mx204_snmp.community, "flow-c0mmunity");
}

TEST(ConfigSecrets, ATypedValueReplacesTheSecret) {
  std::string edited = kFullMasked;
  // The search is case-sensitive, so it finds only the upper-case key under control_plane. 18 is
  // the length of the key, colon, space and quoted placeholder: 8 + 10.
  edited.replace(edited.find("SECRET: \"********\""), 18, "SECRET: new-cp-secret");
  auto restored = restore_config_secrets(edited, std::string_view(kFull));
  ASSERT_TRUE(restored);
  auto cfg = config::load_text(*restored, no_environment());
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->control_plane.secret, "new-cp-secret");
  // A typed value affects only its own key; the placeholders beside it are still filled in.
  EXPECT_EQ(cfg->oauth.client_secret, "plain-oauth-s3cret");
}

// posted is the text sent back from the page, current the file as it stands, and restored the text
// that should be saved.
struct RestoreCase {
  const char* name;
  std::string posted;
  std::string current;
  std::string restored;
};

class RestoreCases : public ::testing::TestWithParam<RestoreCase> {};

TEST_P(RestoreCases, TakesTheCurrentValue) {
  auto restored = restore_config_secrets(GetParam().posted, std::string_view(GetParam().current));
  ASSERT_TRUE(restored) << restored.error().message();
  EXPECT_EQ(*restored, GetParam().restored);
}

// Keys match whatever their case, and only the value is taken over: the "# c" comment behind it
// stays behind. A value that would break at its new place gets quoted: a,b} is fine as block text,
// but inside braces its comma and brace would end it. When a path occurs twice, the first
// placeholder takes the first value and the second the second. A placeholder at a key that isn't
// secret is ordinary text and is kept, even with an empty current file.
INSTANTIATE_TEST_SUITE_P(
    Places, RestoreCases,
    ::testing::Values(
        RestoreCase{"NoPlaceholder", "oauth:\n  client_secret: typed\n", "oauth:\n  client_secret: old\n",
                    "oauth:\n  client_secret: typed\n"},
        RestoreCase{"KeyInAnotherCase", "OAUTH:\n  CLIENT_SECRET: '********'\n", "oauth:\n  client_secret: old # c\n",
                    "OAUTH:\n  CLIENT_SECRET: old\n"},
        // A block moved to another indentation is quoted instead.
        RestoreCase{"BlockMovedLeft", "tavrin: {endpoint: e, api_key: \"********\"}\n",
                    "tavrin:\n      api_key: |\n        l1\n        l2\n",
                    "tavrin: {endpoint: e, api_key: \"l1\\nl2\\n\"}\n"},
        RestoreCase{"PlainWithCommaIntoAFlowMap", "edge:\n  mx204_snmp: {community: \"********\"}\n",
                    "edge:\n  mx204_snmp:\n    community: a,b}\n",
                    "edge:\n  mx204_snmp: {community: \"a,b}\"}\n"},
        RestoreCase{"SecondOccurrence", "oauth:\n  client_secret: \"********\"\nOAuth:\n  client_secret: \"********\"\n",
                    "oauth:\n  client_secret: first\nOAuth:\n  client_secret: second\n",
                    "oauth:\n  client_secret: first\nOAuth:\n  client_secret: second\n"},
        RestoreCase{"PlaceholderAtAPlainKey", "notes: \"********\"\n", "", "notes: \"********\"\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConfigSecrets, APlaceholderWithoutACurrentValueIsRefused) {
  const std::string posted = "server:\n  asn: 1\nedge:\n  mx204_ssh:\n    password: \"********\"\n";
  // In turn: the key is absent, its value is empty, it is a reference, the file isn't valid YAML,
  // and there is no file. A reference counts as no value because masking leaves it visible, so a
  // placeholder can't have come from one.
  for (std::optional<std::string_view> current :
       {std::optional<std::string_view>("server:\n  asn: 1\n"),
        std::optional<std::string_view>("edge:\n  mx204_ssh:\n    password: \"\"\n"),
        std::optional<std::string_view>("edge:\n  mx204_ssh:\n    password: ${SSH_PW}\n"),
        std::optional<std::string_view>("edge: [not yaml\n"), std::optional<std::string_view>()}) {
    auto restored = restore_config_secrets(posted, current);
    ASSERT_FALSE(restored) << (current ? *current : "no file");
    // The message is the same in all five cases. It names the full path of the key, so the reader
    // knows which value to type in again.
    EXPECT_EQ(restored.error().message(),
              "config holds a masked value for edge.mx204_ssh.password but the current file has none");
  }
}

}  // namespace
}  // namespace cvbgp::api::sysadmin
