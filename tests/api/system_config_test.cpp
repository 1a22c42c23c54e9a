// System administration through the running admin API: the configuration
// file read with its secrets masked and replaced only after the loader
// accepts it, with a backup of the old text and no stray file left behind;
// the manual update check through a fake updater.
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/auth/session_user.hpp"
#include "api/server.hpp"
#include "base/json.hpp"
#include "support/fake_updater.hpp"
#include "support/http_test_client.hpp"
#include "support/log_capture.hpp"
#include "support/running_admin_server.hpp"
#include "support/scratch_dir.hpp"

namespace cvbgp::api::sysadmin {
namespace {

namespace fs = std::filesystem;

// Requests go through the real admin API to a server whose configuration file lies in a folder of
// its own, and the tests then look at the disk: the text, the mode bits, the backups in
// config-history and anything left over. The fixture starts without a listener, sets guards, path
// and updater, and only then opens the port. Refusals run as one parameterized test over a table
// of bodies, each of which must leave the folder as it was. The update tests set an answer or a
// status on a fake updater and compare the JSON built from it.
constexpr const char* kOld = "# the old file\nserver:\n  asn: 65001\n";
constexpr const char* kNew = "# the new file\nserver:\n  asn: 65002\n";

// A file that can't be opened gives an empty string, which fails the comparison with the expected
// text.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_text(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// Keeps the set-id and sticky bits as well as the permissions. A failed stat gives 0, so a missing
// file can't pass a mode check.
unsigned mode_of(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Names in `dir` other than the configuration file and the backups folder.
std::vector<std::string> strays(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    auto name = e.path().filename().string();
    // state.json is passed over as well as the two names above.
    if (name != "config.yaml" && name != "config-history" && name != "state.json") out.push_back(name);
  }
  return out;
}

std::vector<fs::path> backups(const fs::path& dir) {
  std::vector<fs::path> out;
  // No folder means no backup was made. Without this check the iterator would throw on the missing
  // directory.
  if (!fs::exists(dir / "config-history")) return out;
  for (const auto& e : fs::directory_iterator(dir / "config-history")) out.push_back(e.path());
  // Directory order is unspecified, so the paths are sorted to give a stable result.
  std::sort(out.begin(), out.end());
  return out;
}

class SystemConfig : public ::testing::Test {
 protected:
  // The flag lets a derived fixture leave the path unset. The server is built without a listener
  // because the setters below have to run before the first request can arrive.
  explicit SystemConfig(bool with_path = true) : admin(dir.path(), {.listen = false}) {
    Guards g = Guards::refuse_all();
    // A signed-in administrator, or with X-Test-Key an admin key of that name.
    g.api = [](http::Request& req, const http::Next& next) -> boost::asio::awaitable<http::Response> {
      if (req.header("X-Test-Admin") != "yes") co_return http::error(http::Status::unauthorized, "authorization required");
      // The key's name goes into username with the role "machine", so a handler can tell an admin
      // key from a signed-in person and look the name up in admin.router_write_keys.
      if (auto key = req.header("X-Test-Key"); !key.empty())
        req.set_value(std::string(kUserKey), SessionUser{.id = "machine", .username = std::string(key), .role = "machine"});
      else
        req.set_value(std::string(kUserKey), SessionUser{.id = "cv_1", .username = "tester", .role = "admin"});
      co_return co_await next();
    };
    admin.server().set_guards(std::move(g));
    // The file lives in a folder of its own, so only what the saves leave is there.
    fs::create_directory(folder());
    if (with_path) admin.server().set_system_config(config_path().string(), "");
    admin.server().set_updater(updater);
    admin.start_listening();
  }

  fs::path folder() const { return dir.path() / "etc"; }
  fs::path config_path() const { return folder() / "config.yaml"; }

  struct Answer {
    int status = 0;
    base::Json body;
    std::string text;
  };

  // Sends the request as an administrator. If no answer comes, the failure is recorded and status
  // stays 0. A body that is no JSON becomes a discarded value instead of a throw, with the raw
  // text kept for messages.
  Answer raw(std::string_view method, std::string_view target, std::string body) {
    auto r = test::http_request(admin.port(), method, target, {{"X-Test-Admin", "yes"}, {"Content-Type", "application/json"}},
                                std::move(body));
    EXPECT_TRUE(r) << method << " " << target;
    if (!r) return {};
    return Answer{r->status, base::Json::parse(r->body, nullptr, false), r->body};
  }
  Answer save(std::string_view text, bool restart = false) {
    // Building the body with dump() escapes the quotes and line breaks of the YAML, so tests can
    // pass plain text.
    return raw("POST", "/api/system/config", base::Json{{"config", text}, {"restart", restart}}.dump());
  }

  // Declared before admin: the server is built from this path, and being destroyed first it still
  // finds the directory while it shuts down.
  test::ScratchDir dir;
  std::shared_ptr<test::FakeUpdater> updater = std::make_shared<test::FakeUpdater>();
  test::RunningAdminServer admin;
};

class SystemConfigWithoutPath : public SystemConfig {
 protected:
  SystemConfigWithoutPath() : SystemConfig(false) {}
};

TEST_F(SystemConfigWithoutPath, BothRoutesAnswerNotFound) {
  // The POST body is one that would be accepted, so the 404 comes from the missing path and not
  // from checking the text.
  for (auto [method, body] : {std::pair{"GET", ""}, std::pair{"POST", R"({"config": "server:\n  asn: 65002\n"})"}}) {
    auto a = raw(method, "/api/system/config", body);
    EXPECT_EQ(a.status, 404) << method;
    EXPECT_EQ(a.body, base::Json({{"error", "config path not configured"}})) << method;
  }
}

TEST_F(SystemConfig, ReadsTheFileWithPathAndServiceName) {
  write_text(config_path(), kOld);
  auto a = raw("GET", "/api/system/config", "");
  ASSERT_EQ(a.status, 200) << a.text;
  EXPECT_EQ(a.body, base::Json({{"path", config_path().string()}, {"config", kOld}, {"service_name", "cv-bgp"}}));
}

TEST_F(SystemConfig, AMissingOrUnreadableFileAnswers500) {
  auto missing = raw("GET", "/api/system/config", "");
  EXPECT_EQ(missing.status, 500);
  EXPECT_THAT(missing.body.value("error", ""), ::testing::HasSubstr("No such file or directory"));

  // A folder at the file's path exists but can't be read as a file, which takes a different error
  // path from a missing one.
  fs::create_directory(config_path());
  auto folder_instead = raw("GET", "/api/system/config", "");
  EXPECT_EQ(folder_instead.status, 500);
  EXPECT_THAT(folder_instead.body.value("error", ""), ::testing::HasSubstr("is a directory"));
}

struct RefusedSave {
  // Becomes part of the test's name, so it must be unique and hold just letters, digits or
  // underscores.
  const char* name;
  std::string body;
  int status;
  std::string error;  // a prefix of the answer's error
};

// Adds the parameter to the existing fixture, so each case gets its own server and folder.
class SystemConfigRefused : public SystemConfig, public ::testing::WithParamInterface<RefusedSave> {};

// A refused body leaves the file, the backups and the folder as they were.
TEST_P(SystemConfigRefused, ChangesNothingOnDisk) {
  // The file has to exist first: then a save that went ahead would show up as a changed text or a
  // backup.
  write_text(config_path(), kOld);
  auto a = raw("POST", "/api/system/config", GetParam().body);
  EXPECT_EQ(a.status, GetParam().status) << a.text;
  ASSERT_TRUE(a.body.is_object()) << a.text;
  // An error answer holds the error key and nothing else, so no status or backup field suggests a
  // partial save.
  EXPECT_EQ(a.body.size(), 1u) << a.text;
  EXPECT_THAT(a.body.value("error", ""), ::testing::StartsWith(GetParam().error));
  EXPECT_EQ(read_text(config_path()), kOld);
  EXPECT_TRUE(backups(folder()).empty());
  EXPECT_THAT(strays(folder()), ::testing::IsEmpty());
}

// The cases follow the checks a save goes through. First the body must decode; then the text must
// have at least ten bytes, which "server: 1" misses by one. The loader must accept it, a masked
// value needs a secret in the current file to stand for, and file paths must stay inside their
// allowed folder. Anchors on secrets are refused because a placeholder filled with the real value
// could be repeated by an alias: *leak would put the client secret into callback_url.
INSTANTIATE_TEST_SUITE_P(
    Bodies, SystemConfigRefused,
    ::testing::Values(
        RefusedSave{"Empty", "", 400, "parsing JSON: "},
        RefusedSave{"Array", "[]", 400, "cannot decode array as object"},
        RefusedSave{"WrongType", R"({"config": 5})", 400, "field \"config\""},
        RefusedSave{"Absent", R"({"restart": true})", 400, "config is empty"},
        RefusedSave{"NineBytes", R"({"config": "server: 1"})", 400, "config is empty"},
        RefusedSave{"NoYaml", R"({"config": "server: [unclosed\n"})", 400, "config validation failed: reading config: yaml"},
        RefusedSave{"ControlPlaneWithoutEndpoint", R"({"config": "control_plane:\n  enabled: true\n"})", 400,
                    "config validation failed: control_plane.enabled requires control_plane.endpoint"},
        RefusedSave{"WrongValueType", R"({"config": "server:\n  asn: many\n"})", 400,
                    "config validation failed: parsing config: "},
        RefusedSave{"PlaceholderWithoutValue", R"({"config": "oauth:\n  client_secret: \"********\"\n"})", 400,
                    "config holds a masked value for oauth.client_secret but the current file has none"},
        RefusedSave{"AnchoredPlaceholder",
                    R"({"config": "oauth:\n  client_secret: &leak \"********\"\n  callback_url: *leak\n"})", 400,
                    "a secret can't be anchored or aliased"},
        RefusedSave{"AliasIntoASecret", R"({"config": "x: &v abc\noauth:\n  client_secret: *v\n"})", 400,
                    "a secret can't be anchored or aliased"},
        RefusedSave{"AnotherUnit", R"({"config": "update:\n  service_name: reboot.target\n"})", 400,
                    "config validation failed: update.service_name must name this daemon's service"},
        RefusedSave{"StateFileOfTheHost", R"({"config": "mode: edge\nedge:\n  state_path: /etc/passwd\n"})", 400,
                    "config validation failed: edge.state_path must be a file inside "},
        RefusedSave{"RelativeStateFile", R"({"config": "edge:\n  state_path: ../edge-state.json\n"})", 400,
                    "config validation failed: edge.state_path must be a file inside "},
        RefusedSave{"LogFileOfTheHost", R"({"config": "logging:\n  output: /etc/cron.d/cv-bgp\n"})", 400,
                    "config validation failed: logging.output must be a file inside "}),
    [](const auto& info) { return std::string(info.param.name); });

// A key could list itself in admin.router_write_keys: the text needs the
// right of a router change. Reading it does not.
TEST_F(SystemConfig, AnAdminKeyNotListedMayNotReplaceTheText) {
  write_text(config_path(), kOld);
  // Built by hand because raw() sends no X-Test-Key. The body would add ci-bot to the list that
  // grants the right, so the check has to use the configuration in force, not the submitted one.
  auto r = test::http_request(admin.port(), "POST", "/api/system/config",
                              {{"X-Test-Admin", "yes"}, {"X-Test-Key", "ci-bot"}, {"Content-Type", "application/json"}},
                              base::Json{{"config", "admin:\n  router_write_keys: [ci-bot]\n"}, {"restart", true}}.dump());
  ASSERT_TRUE(r);
  // The guard let this caller in, so the answer is 403 and not the 401 of a caller who isn't
  // signed in.
  EXPECT_EQ(r->status, 403) << r->body;
  EXPECT_EQ(base::Json::parse(r->body, nullptr, false),
            base::Json({{"error", "configuration changes need a signed-in administrator or an admin key listed in "
                                  "admin.router_write_keys"}}));
  EXPECT_EQ(read_text(config_path()), kOld);
  EXPECT_TRUE(backups(folder()).empty());

  auto read = test::http_request(admin.port(), "GET", "/api/system/config", {{"X-Test-Admin", "yes"}, {"X-Test-Key", "ci-bot"}}, "");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->status, 200) << read->body;
}

TEST_F(SystemConfig, ControlPlaneErrorIsExact) {
  write_text(config_path(), kOld);
  auto a = save("control_plane:\n  enabled: true\n");
  EXPECT_EQ(a.body,
            base::Json({{"error", "config validation failed: control_plane.enabled requires control_plane.endpoint"}}));
}

TEST_F(SystemConfig, TenBytesOfYamlAreSaved) {
  write_text(config_path(), kOld);
  // Exactly ten bytes, the shortest text accepted; the NineBytes case above covers the other side
  // of the limit.
  auto a = save("server: {}");
  ASSERT_EQ(a.status, 200) << a.text;
  EXPECT_EQ(read_text(config_path()), "server: {}");
}

TEST_F(SystemConfig, ASaveKeepsTheOldTextAsABackup) {
  test::LogCapture logs;
  write_text(config_path(), kOld);
  // Starts with wider rights than expected at the end, so the 0600 of the new file and of the
  // backup must come from the save and can't be inherited from the old file.
  fs::permissions(config_path(), fs::perms(0644));
  auto a = save(kNew);
  ASSERT_EQ(a.status, 200) << a.text;
  EXPECT_EQ(a.body["status"], "saved");
  EXPECT_EQ(a.body["restarting"], false);

  EXPECT_EQ(read_text(config_path()), kNew);
  EXPECT_EQ(mode_of(config_path()), 0600u);
  auto kept = backups(folder());
  ASSERT_EQ(kept.size(), 1u);
  // The answer gives the full path of the backup, not just its name.
  EXPECT_EQ(a.body["backup"], kept[0].string());
  EXPECT_EQ(read_text(kept[0]), kOld);
  EXPECT_EQ(mode_of(kept[0]), 0600u);
  EXPECT_EQ(mode_of(folder() / "config-history"), 0755u);
  EXPECT_THAT(strays(folder()), ::testing::IsEmpty());

  // config.yaml.YYYYMMDD-HHMMSS in local time
  const auto name = kept[0].filename().string();
  // Only the length of the sample counts: 12 characters of prefix, 8 digits, a dash and 6 digits
  // make 27. A name with a "-1" suffix would be too long, so a first backup gets the plain name.
  ASSERT_EQ(name.size(), std::string("config.yaml.20261215-215133").size()) << name;
  EXPECT_THAT(name, ::testing::StartsWith("config.yaml."));
  // The prefix fills positions 0 to 11 and the date 12 to 19, which puts the dash at 20.
  EXPECT_EQ(name[20], '-');

  auto logged = logs.with_message("System config updated via panel");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0]["path"], config_path().string());
  EXPECT_EQ(logged[0]["backup"], kept[0].string());
  EXPECT_EQ(logged[0]["restart"], false);
}

// Must give the same local-time format as the save uses, or the files planted in the next test
// would not collide with its backups.
std::string stamp_at(std::time_t t) {
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

TEST_F(SystemConfig, SavesOfOneSecondKeepEveryBackup) {
  write_text(config_path(), kOld);
  // Backups of this second and the next one already exist, as after an earlier save.
  fs::create_directory(folder() / "config-history");
  // The clock may move on between this line and the first save, so the names of two seconds are
  // taken. Whichever of them the save falls into, its plain name is in use.
  const auto now = std::time(nullptr);
  std::set<std::string> taken;
  for (auto t : {now, now + 1}) {
    auto p = folder() / "config-history" / ("config.yaml." + stamp_at(t));
    write_text(p, "earlier");
    taken.insert(p.string());
  }

  auto first = save(kNew);
  auto second = save("# third\nserver:\n  asn: 65003\n");
  ASSERT_EQ(first.status, 200) << first.text;
  ASSERT_EQ(second.status, 200) << second.text;
  const std::string b1 = first.body["backup"], b2 = second.body["backup"];
  EXPECT_NE(b1, b2);
  EXPECT_FALSE(taken.contains(b1));
  EXPECT_FALSE(taken.contains(b2));
  // Each backup holds the text its own save replaced: the old file for the first save, the first
  // save's text for the second.
  EXPECT_EQ(read_text(b1), kOld);
  EXPECT_EQ(read_text(b2), kNew);
  for (const auto& t : taken) EXPECT_EQ(read_text(t), "earlier");
  // The plain name was taken, so the first save had to add a number to the stamp.
  EXPECT_THAT(b1, ::testing::EndsWith("-1"));
}

TEST_F(SystemConfig, WithoutAFileThereIsNoBackup) {
  auto a = save(kNew);
  ASSERT_EQ(a.status, 200) << a.text;
  // The key stays in the answer with an empty value, and no config-history entry is made, since
  // there was no old text to keep.
  EXPECT_EQ(a.body["backup"], "");
  EXPECT_EQ(read_text(config_path()), kNew);
  EXPECT_EQ(mode_of(config_path()), 0600u);
  EXPECT_TRUE(backups(folder()).empty());
}

TEST_F(SystemConfig, ABackupThatCannotBeWrittenStopsTheSave) {
  write_text(config_path(), kOld);
  // A regular file under this name keeps the folder from being created. The backup is made before
  // the replacement, so a failure here must leave config.yaml as it was.
  write_text(folder() / "config-history", "a file where the folder goes");
  auto a = save(kNew);
  EXPECT_EQ(a.status, 500);
  EXPECT_THAT(a.body.value("error", ""), ::testing::StartsWith("backup failed: "));
  EXPECT_EQ(read_text(config_path()), kOld);
  EXPECT_THAT(strays(folder()), ::testing::IsEmpty());
}

TEST_F(SystemConfig, ARenameThatFailsLeavesNoNewFile) {
  fs::create_directory(config_path());  // nothing can be renamed over a folder
  auto a = save(kNew);
  EXPECT_EQ(a.status, 500);
  EXPECT_THAT(a.body.value("error", ""), ::testing::HasSubstr("rename"));
  EXPECT_TRUE(fs::is_directory(config_path()));
  // The new text is first written under this name beside the target and then renamed over it. When
  // the rename fails, that file has to be removed again.
  EXPECT_FALSE(fs::exists(folder() / "config.yaml.new"));
  EXPECT_THAT(strays(folder()), ::testing::IsEmpty());
}

TEST_F(SystemConfig, MaskedSecretsComeBackUnchanged) {
  // The two secrets use different YAML styles, a quoted scalar with a comment after it and a block
  // scalar. The ${...} reference must come through unexpanded, as the text is shown and not the
  // loaded values.
  const std::string with_secrets =
      "oauth:\n  client_secret: 'oauth s3cret'  # keep\n  client_id: console\n"
      "tavrin:\n  api_key: |\n    tavrin-key\n  endpoint: ${TAVRIN_ENDPOINT}\n";
  write_text(config_path(), with_secrets);
  auto shown = raw("GET", "/api/system/config", "");
  ASSERT_EQ(shown.status, 200) << shown.text;
  const std::string text = shown.body["config"];
  // Both secrets become the same quoted placeholder, and the block scalar shrinks to one line. The
  // comment and the other keys stay as they were.
  EXPECT_EQ(text,
            "oauth:\n  client_secret: \"********\"  # keep\n  client_id: console\n"
            "tavrin:\n  api_key: \"********\"\n  endpoint: ${TAVRIN_ENDPOINT}\n");
  // Searches the raw answer, so a secret showing up in any other field would be found too.
  EXPECT_THAT(shown.text, ::testing::Not(::testing::HasSubstr("s3cret")));
  EXPECT_THAT(shown.text, ::testing::Not(::testing::HasSubstr("tavrin-key")));

  // Saving the shown text unedited must restore the file byte for byte, so each placeholder is
  // replaced by the secret's original spelling, with its quotes or block form, and not by a
  // re-quoted value.
  ASSERT_EQ(save(text).status, 200);
  EXPECT_EQ(read_text(config_path()), with_secrets);

  std::string edited = text;
  // Changes client_id, a plain value next to a masked one, to show that an edit is kept while the
  // secrets around it are restored.
  edited.replace(edited.find("console"), 7, "panel");
  ASSERT_EQ(save(edited).status, 200);
  std::string want = with_secrets;
  want.replace(want.find("console"), 7, "panel");
  EXPECT_EQ(read_text(config_path()), want);
}

TEST_F(SystemConfig, ParallelSavesEachKeepABackup) {
  write_text(config_path(), kOld);
  constexpr int kSaves = 20;
  std::vector<std::string> bodies;
  // Every text is different, so the final file and each backup can be traced to one save.
  for (int i = 0; i < kSaves; ++i) bodies.push_back(fmt::format("# save {}\nserver:\n  asn: {}\n", i, 65100 + i));
  // Sized in advance so that each thread writes its own element; no lock is needed because nothing
  // else touches the vector until the joins.
  std::vector<int> statuses(kSaves);
  std::vector<std::thread> threads;
  for (int i = 0; i < kSaves; ++i) threads.emplace_back([&, i] { statuses[i] = save(bodies[i]).status; });
  for (auto& t : threads) t.join();
  for (int i = 0; i < kSaves; ++i) EXPECT_EQ(statuses[i], 200) << i;

  const auto final_text = read_text(config_path());
  // The file must equal one body in full. A mixture of two saves would match none.
  EXPECT_NE(std::find(bodies.begin(), bodies.end(), final_text), bodies.end()) << final_text;
  auto kept = backups(folder());
  // The 20 saves can fall into the same second, so this count also relies on the numbered backup
  // names.
  ASSERT_EQ(kept.size(), static_cast<std::size_t>(kSaves));
  // Each save kept the text before it: the old file and every body but the last.
  std::multiset<std::string> texts;
  for (const auto& b : kept) texts.insert(read_text(b));
  // The old text and the 19 bodies that were replaced make 20. If two saves read the same text
  // before either replaced it, that text would appear twice and another would be missing, which a
  // multiset shows and a set would hide in part.
  std::multiset<std::string> want{kOld};
  for (const auto& b : bodies)
    if (b != final_text) want.insert(b);
  EXPECT_EQ(texts, want);
  EXPECT_THAT(strays(folder()), ::testing::IsEmpty());
}

TEST_F(SystemConfig, WithoutUpdaterTheCheckIsUnavailable) {
  // Takes away the updater the fixture set; no request has been sent yet.
  admin.server().set_updater(nullptr);
  auto a = raw("POST", "/api/system/update", "");
  EXPECT_EQ(a.status, 503);
  EXPECT_EQ(a.body, base::Json({{"error", "updater not configured on this daemon"}}));
}

TEST_F(SystemConfig, TheUpdaterAnswersTheCheck) {
  // update_applied isn't set here, yet the answer must contain it as false.
  updater->answer(update::ManualResult{.running_version = "v1.2.0", .channel_version = "v1.2.0", .up_to_date = true});
  auto a = raw("POST", "/api/system/update", "");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, base::Json({{"running_version", "v1.2.0"},
                                {"channel_version", "v1.2.0"},
                                {"up_to_date", true},
                                {"update_applied", false}}));

  // A failed check still knows both versions, and the answer carries them beside the error. The
  // status is 502, unlike the 503 for a daemon without an updater.
  updater->answer(std::unexpected(update::CheckError{
      .error = base::Error("installing v1.3.0: checksum mismatch"), .running_version = "v1.2.0", .channel_version = "v1.3.0"}));
  auto failed = raw("POST", "/api/system/update", "");
  EXPECT_EQ(failed.status, 502);
  EXPECT_EQ(failed.body, base::Json({{"error", "installing v1.3.0: checksum mismatch"},
                                     {"running_version", "v1.2.0"},
                                     {"channel_version", "v1.3.0"}}));
  // One check for each of the two requests, so neither answer came from a stored result.
  EXPECT_EQ(updater->checks(), 2);
}

TEST_F(SystemConfig, StatusShowsTheUpdaterStatus) {
  // The comparison below is exact, so status fields left unset here must be absent from the answer
  // and not appear as empty values.
  updater->set_status(update::Status{.enabled = true,
                                     .channel_url = "https://releases.example.net/cv/bgp",
                                     .interval_seconds = 300,
                                     .running_version = "v1.2.0",
                                     .checks = 3});
  auto a = raw("GET", "/api/status", "");
  ASSERT_EQ(a.status, 200) << a.text;
  EXPECT_EQ(a.body["update"], base::Json({{"enabled", true},
                                          {"channel_url", "https://releases.example.net/cv/bgp"},
                                          {"interval_seconds", 300},
                                          {"running_version", "v1.2.0"},
                                          {"checks", 3}}));
}

}  // namespace
}  // namespace cvbgp::api::sysadmin
