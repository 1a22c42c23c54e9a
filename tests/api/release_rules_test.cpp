// The release rules: version order, commit normalisation, release numbers,
// the latest entry per platform, the index record, and the names a release
// file is served under.
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/releases/deployer_release.hpp"
#include "api/releases/release_names.hpp"
#include "api/releases/release_versions.hpp"

namespace cvbgp::api::releases {
namespace {

// Builds an entry with just the fields that ordering and numbering look at; the rest keep their
// defaults.
DeployerRelease release(std::string platform, std::string version, std::string commit = {}) {
  DeployerRelease r;
  r.platform = std::move(platform);
  r.version = std::move(version);
  r.commit = std::move(commit);
  return r;
}

// Versions are compared position by position between the dots, and expected values are given in
// both directions for several pairs to show that the order is strict.
TEST(ReleaseVersions, OrderComparesPositionsAsNumbersOrText) {
  struct Case {
    std::string a, b;
    bool less;
  };
  // Numbers compare by value, so 1.9 comes before 1.10, and a number sorts before text, so 2 comes
  // before b. When one version runs out first it is the smaller: 1.0 before 1.0.1. Neither of 01
  // and 1 is less than the other, so they count as equal.
  const std::vector<Case> cases = {
      {"9", "10", true},       {"10", "9", false},       {"1.9", "1.10", true},  {"1.10", "1.9", false},
      {"1.0", "1.0.1", true},  {"1.0.1", "1.0", false},  {"alpha", "beta", true}, {"2", "b", true},
      {"b", "2", false},       {"3", "3", false},        {"1.2", "1.2", false},  {"01", "1", false},
      {"1", "01", false},      {"1.a", "1.b", true},     {"", "1", true},        {"12", "13", true},
  };
  for (const auto& c : cases) EXPECT_EQ(version_less(c.a, c.b), c.less) << c.a << " < " << c.b;
}

TEST(ReleaseVersions, CommitsAreNormalisedOrRefused) {
  struct Case {
    std::string in;
    std::string want;  // "!" refused
  };
  // Blanks and a +dirty suffix go before the length is judged: "+dirty" leaves nothing, which is
  // accepted as no commit, while "abcde" leaves five characters and is refused. The limits are 6
  // and 40, both inclusive, and the g in "abcdefg" is not a hex digit.
  const std::vector<Case> cases = {
      {"ABCDEF1+dirty", "abcdef1"},
      {"  abcdef1\n", "abcdef1"},
      {"", ""},
      {"   ", ""},
      {"+dirty", ""},
      {"abcde", "!"},
      {std::string(40, 'a'), std::string(40, 'a')},
      {std::string(41, 'a'), "!"},
      {"abcdefg", "!"},
      {"abcdef1+DIRTY", "abcdef1"},  // lower-cased first
      {"abc def1", "!"},
  };
  for (const auto& c : cases) {
    auto got = normalize_commit(c.in);
    // An empty string is a valid result here, so a refusal needs its own marker in the table.
    if (c.want == "!") {
      ASSERT_FALSE(got) << c.in;
      EXPECT_EQ(got.error().message(), "commit must be a 6-40 char git hash");
    } else {
      ASSERT_TRUE(got) << c.in;
      EXPECT_EQ(*got, c.want) << c.in;
    }
  }
}

// The number is shared between platforms: the darwin entry at 12 makes the next release 13 even
// for linux, whose own largest is 3. Text versions such as beta do not count, so a list of nothing
// else starts at 1 like an empty one.
TEST(ReleaseVersions, NextNumberIsOneMoreThanTheLargestOfAllPlatforms) {
  EXPECT_EQ(next_release_version({}), "1");
  const std::vector<DeployerRelease> some = {release("linux-x86_64", "3"), release("darwin-aarch64", "12"),
                                             release("linux-x86_64", "beta"), release("windows-x86_64", "7.2")};
  EXPECT_EQ(next_release_version(some), "13");
  const std::vector<DeployerRelease> only_text = {release("linux-x86_64", "beta")};
  EXPECT_EQ(next_release_version(only_text), "1");
}

// The linux pair would come out wrong under a text comparison, where 9 is greater than 10. The
// darwin pair ties at 2, and the entry met first must stay, so list order matters to the result.
TEST(ReleaseVersions, LatestIsTheGreatestVersionAndTheFirstOfEqualOnes) {
  std::vector<DeployerRelease> entries = {release("linux-x86_64", "9", "aaaaaa"), release("linux-x86_64", "10"),
                                          release("darwin-aarch64", "2", "first1"),
                                          release("darwin-aarch64", "2", "second")};
  const auto latest = latest_releases(entries);
  ASSERT_EQ(latest.size(), 2u);
  EXPECT_EQ(latest.at("linux-x86_64").version, "10");
  EXPECT_EQ(latest.at("darwin-aarch64").commit, "first1");
}

TEST(DeployerReleaseJson, KeysInOrderEmptyOnesLeftOutAndTheTimeRoundTrips) {
  DeployerRelease r = release("linux-x86_64", "1");
  r.sha256 = std::string(64, 'a');
  r.size = 5;
  // The half second is there so that the round trip at the end also proves that fractions of a
  // second survive.
  r.uploaded_at = base::parse_rfc3339("2026-12-15T07:35:12.5Z").value();
  base::Json j = r;
  std::vector<std::string> keys;
  // The keys are gathered in iteration order and compared as a list, so a change in the order of
  // the written record fails here, not just a missing key.
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"platform", "version", "sha256", "size", "uploaded_at"}));

  // With the optional fields filled in, each takes its fixed place between the others instead of
  // being appended.
  r.commit = "abcdef1";
  r.source_version = "1.2.3-rc1";
  r.notes = "n";
  r.uploaded_by = "alice";
  r.installer_name = "tlo.dmg";
  r.installer_sha256 = std::string(64, 'b');
  r.installer_size = 9;
  j = r;
  keys.clear();
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"platform", "version", "commit", "source_version", "sha256", "size",
                                            "notes", "uploaded_by", "uploaded_at", "installer_name",
                                            "installer_sha256", "installer_size"}));
  DeployerRelease back;
  ASSERT_TRUE(decode_json(j, back));
  EXPECT_EQ(back, r);
}

TEST(DeployerReleaseJson, UploadTimeIsInTheLocalZone) {
  const char* old = std::getenv("TZ");
  // The old value is copied because the pointer from getenv may no longer be valid once setenv
  // changes the same variable.
  const std::string saved = old ? old : "";
  ::setenv("TZ", "Europe/Amsterdam", 1);
  ::tzset();
  DeployerRelease r = release("linux-x86_64", "1");
  r.uploaded_at = base::parse_rfc3339("2026-12-15T07:35:12Z").value();
  // The record is rendered while the test zone is in force. The zone is process-wide, so it is put
  // back before the check, and a variable that was unset is unset again rather than left empty.
  const base::Json j = r;
  if (old) ::setenv("TZ", saved.c_str(), 1); else ::unsetenv("TZ");
  ::tzset();
  // Amsterdam is one hour ahead of UTC in December, so 07:35:12Z reads 08:35:12+01:00.
  EXPECT_EQ(j["uploaded_at"], "2026-12-15T08:35:12+01:00");
}

TEST(ReleaseNames, InstallerNamesKeepTheirTextButNothingThatBreaksAHeader) {
  struct Case {
    std::string upload;
    std::string served;
  };
  // The last path component is kept after trimming, and a trailing slash is ignored, so "dir/"
  // gives "dir". A quote, CR, LF or backslash each becomes one underscore: the quote, CR and LF
  // after the "a" give three. Names with nothing usable left, including the dot names, fall back
  // to tlo-installer.
  const std::vector<Case> cases = {
      {"tlo setup.dmg", "tlo setup.dmg"},
      {"  dist/tlo.pkg ", "tlo.pkg"},
      {"a\"\r\nX-Evil: 1.dmg", "a___X-Evil: 1.dmg"},
      {"back\\slash.exe", "back_slash.exe"},
      {"", "tlo-installer"},
      {".", "tlo-installer"},
      {"..", "tlo-installer"},
      {"/", "tlo-installer"},
      {"dir/", "dir"},
      {"../../etc/passwd", "passwd"},
  };
  for (const auto& c : cases) EXPECT_EQ(installer_served_name(c.upload), c.served) << c.upload;
}

// Here quotes and backslashes are escaped with a backslash so the name stays readable, but CR and
// LF are replaced, since either would end the header line.
TEST(ReleaseNames, AttachmentHeaderQuotesAndEscapesAnyName) {
  EXPECT_EQ(attachment_disposition("tlo-linux-x86_64-1"), "attachment; filename=\"tlo-linux-x86_64-1\"");
  EXPECT_EQ(attachment_disposition("a\"b\\c\r\nX: 1"), "attachment; filename=\"a\\\"b\\\\c__X: 1\"");
}

}  // namespace
}  // namespace cvbgp::api::releases
