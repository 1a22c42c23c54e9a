#include "junos/config_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "support/file_text.hpp"
#include "support/log_capture.hpp"
#include "support/scratch_dir.hpp"

namespace cvbgp::junos {
namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

int files_in(const std::string& dir) {
  std::error_code ec;
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir, ec)) ++n;
  return n;
}

std::string dump(const std::vector<ConfigVersion>& list) {
  base::Json j = base::Json::array();
  for (const auto& v : list) j.push_back(to_json(v));
  return j.dump();
}

base::Time at(int hour) {
  return base::Time(std::chrono::sys_days(std::chrono::year(2025) / 3 / 1)) + std::chrono::hours(hour);
}

class ConfigStoreTest : public ::testing::Test {
 protected:
  test::ScratchDir scratch;
  std::string dir = scratch / "history";
};

TEST_F(ConfigStoreTest, SaveDeduplicatesByHashAndSource) {
  ConfigStore store(dir);
  const std::string a = "set system host-name r1\nset snmp community s3cret\n";
  auto first = store.save_config("r1", a, "manual", "alice", "before work");
  ASSERT_TRUE(first.has_value()) << first.error().message();
  EXPECT_TRUE(first->id.starts_with("cfg-"));
  EXPECT_EQ(first->router_id, "r1");
  EXPECT_EQ(first->size, static_cast<std::int64_t>(a.size()));
  EXPECT_EQ(first->hash.size(), 12u);
  EXPECT_TRUE(first->file_name.ends_with("_manual.conf")) << first->file_name;
  EXPECT_EQ(slurp(dir + "/r1/" + first->file_name), a);
  EXPECT_EQ(store.get_config("r1", first->id).value(), a);

  auto again = store.save_config("r1", a, "manual", "bob", "");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(to_json(*again), to_json(*first));
  EXPECT_EQ(files_in(dir + "/r1"), 1);

  auto pre = store.save_config("r1", a, "pre-change", "", "");
  ASSERT_TRUE(pre.has_value());
  EXPECT_NE(pre->id, first->id);
  EXPECT_EQ(files_in(dir + "/r1"), 2);

  auto j = to_json(*pre);
  EXPECT_FALSE(j.contains("user"));
  EXPECT_FALSE(j.contains("comment"));
  EXPECT_EQ(to_json(*first)["user"], "alice");
}

TEST_F(ConfigStoreTest, TextSeenBeforeUnderTheSameSourceIsNotStoredAgain) {
  ConfigStore store(dir);
  auto a1 = store.save_config("r1", "A", "manual", "", "");
  auto b = store.save_config("r1", "B", "manual", "", "");
  auto a2 = store.save_config("r1", "A", "manual", "", "");
  ASSERT_TRUE(a1 && b && a2);
  EXPECT_EQ(a2->id, a1->id);
  EXPECT_EQ(store.list_versions("r1").size(), 2u);
}

TEST_F(ConfigStoreTest, ListsNewestFirstAndFetchesPerRouter) {
  int hour = 10;
  ConfigStore store(dir, [&] { return at(hour); });
  std::vector<std::string> ids;
  for (const char* text : {"ten", "eleven", "twelve"}) {
    auto v = store.save_config("r1", text, "manual", "", "");
    ASSERT_TRUE(v.has_value());
    ids.push_back(v->id);
    ++hour;
  }
  auto list = store.list_versions("r1");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].timestamp, at(12));
  EXPECT_EQ(list[1].timestamp, at(11));
  EXPECT_EQ(list[2].timestamp, at(10));
  EXPECT_TRUE(store.list_versions("r2").empty());

  auto other = store.save_config("r2", "other", "manual", "", "");
  ASSERT_TRUE(other.has_value());
  auto wrong = store.get_config("r1", other->id);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().message(), "version not found");
  EXPECT_EQ(store.get_config("r1", ids[1]).value(), "eleven");
}

TEST_F(ConfigStoreTest, NewStoreOnTheSameDirectoryListsTheSameVersions) {
  std::string before;
  {
    ConfigStore store(dir);
    ASSERT_TRUE(store.save_config("r1", "one", "manual", "u", "c"));
    ASSERT_TRUE(store.save_config("r1", "two", "post-change", "", ""));
    ASSERT_TRUE(store.save_config("r2", "three", "deployer", "", ""));
    before = dump(store.list_versions("r1"));
  }
  ConfigStore again(dir);
  EXPECT_EQ(dump(again.list_versions("r1")), before);
  auto list = again.list_versions("r2");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(again.get_config("r2", list[0].id).value(), "three");

  auto index = base::parse_json(slurp(dir + "/index.json"));
  ASSERT_TRUE(index.has_value());
  std::vector<std::string> routers;
  for (auto it = (*index)["versions"].begin(); it != (*index)["versions"].end(); ++it) routers.push_back(it.key());
  EXPECT_EQ(routers, (std::vector<std::string>{"r1", "r2"}));

  test::ScratchDir empty;
  ConfigStore fresh(empty / "none");
  EXPECT_TRUE(fresh.list_versions("r1").empty());
}

TEST_F(ConfigStoreTest, DirectoriesAndFilesArePrivate) {
  ConfigStore store(dir);
  auto v = store.save_config("r1", "set snmp community s3cret", "manual", "", "");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(test::file_mode(dir), 0700u);
  EXPECT_EQ(test::file_mode(dir + "/r1"), 0700u);
  EXPECT_EQ(test::file_mode(dir + "/r1/" + v->file_name), 0600u);
  EXPECT_EQ(test::file_mode(dir + "/index.json"), 0600u);
}

TEST_F(ConfigStoreTest, EightSavesInOneSecondGiveEightVersions) {
  const base::Time fixed = at(9);
  ConfigStore store(dir, [&] { return fixed; });
  std::vector<std::thread> threads;
  std::vector<base::Result<ConfigVersion>> results(8);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back(
        [&, i] { results[i] = store.save_config("r1", "text " + std::to_string(i), "manual", "", ""); });
  }
  for (auto& t : threads) t.join();

  std::set<std::string> ids, files;
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(results[i].has_value()) << results[i].error().message();
    ids.insert(results[i]->id);
    files.insert(results[i]->file_name);
    EXPECT_EQ(store.get_config("r1", results[i]->id).value(), "text " + std::to_string(i));
  }
  EXPECT_EQ(ids.size(), 8u);
  EXPECT_EQ(files.size(), 8u);
  EXPECT_EQ(files_in(dir + "/r1"), 8);

  ConfigStore again(dir);
  auto list = again.list_versions("r1");
  ASSERT_EQ(list.size(), 8u);
  for (const auto& v : list) EXPECT_TRUE(again.get_config("r1", v.id).has_value());
}

TEST_F(ConfigStoreTest, DamagedIndexIsKeptAsideAndRebuiltFromTheFiles) {
  std::vector<ConfigVersion> saved;
  {
    int hour = 8;
    ConfigStore store(dir, [&] { return at(hour++); });
    for (const char* text : {"one", "two"}) saved.push_back(store.save_config("r1", text, "manual", "", "").value());
    saved.push_back(store.save_config("r1", "two", "pre-change", "", "").value());
  }
  const std::string index = slurp(dir + "/index.json");
  const std::string truncated = index.substr(0, index.size() / 2);
  std::ofstream(dir + "/index.json", std::ios::trunc) << truncated;

  test::LogCapture logs;
  ConfigStore store(dir);
  auto list = store.list_versions("r1");
  ASSERT_EQ(list.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const ConfigVersion& want = saved[2 - i];
    EXPECT_EQ(list[i].file_name, want.file_name);
    EXPECT_EQ(list[i].hash, want.hash);
    EXPECT_EQ(list[i].source, want.source);
    EXPECT_EQ(list[i].size, want.size);
    EXPECT_EQ(list[i].timestamp, want.timestamp);
  }
  EXPECT_EQ(store.get_config("r1", list[0].id).value(), "two");

  std::vector<std::string> aside;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename().string().starts_with("index.json.damaged-")) aside.push_back(e.path().string());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(slurp(aside[0]), truncated);
  EXPECT_TRUE(base::parse_json(slurp(dir + "/index.json")).has_value());
  EXPECT_EQ(logs.with_message("Config archive index damaged, rebuilt from version files").size(), 1u);

  // The rebuilt archive still deduplicates.
  EXPECT_EQ(store.save_config("r1", "one", "manual", "", "")->file_name, saved[0].file_name);
}

TEST_F(ConfigStoreTest, EmptyDocumentIsAnEmptyArchive) {
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/index.json") << "{}";
  ConfigStore store(dir);
  EXPECT_TRUE(store.list_versions("r1").empty());
}

TEST_F(ConfigStoreTest, PruneDeletesOnlyOldBackups) {
  int hour = 1;
  ConfigStore store(dir, [&] { return at(hour++); });
  std::vector<ConfigVersion> v;
  const char* sources[] = {"backup", "manual", "backup", "backup", "manual"};
  for (int i = 0; i < 5; ++i) v.push_back(store.save_config("r1", std::to_string(i), sources[i], "", "").value());

  EXPECT_EQ(store.prune("r1", 5), 0);
  EXPECT_EQ(store.prune("r1", 7), 0);
  EXPECT_EQ(store.list_versions("r1").size(), 5u);

  EXPECT_EQ(store.prune("r1", 2), 2);
  auto list = store.list_versions("r1");
  std::vector<std::string> ids;
  for (const auto& x : list) ids.push_back(x.id);
  EXPECT_EQ(ids, (std::vector<std::string>{v[4].id, v[3].id, v[1].id}));
  EXPECT_FALSE(std::filesystem::exists(dir + "/r1/" + v[0].file_name));
  EXPECT_FALSE(std::filesystem::exists(dir + "/r1/" + v[2].file_name));
  EXPECT_TRUE(std::filesystem::exists(dir + "/r1/" + v[3].file_name));
  EXPECT_EQ(ConfigStore(dir).list_versions("r1").size(), 3u);

  EXPECT_EQ(store.prune("r1", -1), 1);  // negative keeps none: the last backup goes
  EXPECT_EQ(store.prune("nobody", 0), 0);
}

TEST_F(ConfigStoreTest, DeleteVersion) {
  ConfigStore store(dir);
  auto a = store.save_config("r1", "a", "manual", "", "").value();
  auto b = store.save_config("r1", "b", "manual", "", "").value();
  ASSERT_TRUE(store.delete_version("r1", a.id));
  EXPECT_FALSE(std::filesystem::exists(dir + "/r1/" + a.file_name));
  auto list = store.list_versions("r1");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].id, b.id);
  EXPECT_EQ(store.delete_version("r1", a.id).error().message(), "version not found");
  EXPECT_EQ(store.delete_version("r2", b.id).error().message(), "version not found");
}

TEST_F(ConfigStoreTest, RefusesNamesThatLeaveTheArchive) {
  ConfigStore store(dir);
  for (const char* router : {"../r1", "a/b", "", ".hidden", "r1\n"}) {
    auto got = store.save_config(router, "x", "manual", "", "");
    ASSERT_FALSE(got.has_value()) << router;
    EXPECT_TRUE(got.error().message().starts_with("invalid router id")) << got.error().message();
  }
  for (const char* source : {"../../x", "a/b", ""}) {
    auto got = store.save_config("r1", "x", source, "", "");
    ASSERT_FALSE(got.has_value()) << source;
    EXPECT_TRUE(got.error().message().starts_with("invalid config source")) << got.error().message();
  }
  EXPECT_FALSE(std::filesystem::exists(scratch / "r1"));
  EXPECT_FALSE(std::filesystem::exists(scratch / "x.conf"));
}

TEST_F(ConfigStoreTest, IndexEntriesPointingOutsideAreSkipped) {
  std::filesystem::create_directories(dir + "/r1");
  std::ofstream(scratch / "secret") << "outside";
  std::ofstream(dir + "/index.json") << R"({"versions":{"r1":[
      {"id":"cfg-1","router_id":"r1","timestamp":"2025-03-01T10:00:00Z","hash":"x","source":"manual","size":7,"file_name":"../../secret"},
      {"id":"cfg-2","router_id":"r1","timestamp":"2025-03-01T11:00:00Z","hash":"y","source":"manual","size":1,"file_name":"ok.conf"}],
    "..":[{"id":"cfg-3","router_id":"..","timestamp":"2025-03-01T11:00:00Z","hash":"y","source":"manual","size":1,"file_name":"secret"}]}})";
  ConfigStore store(dir);
  auto list = store.list_versions("r1");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].id, "cfg-2");
  EXPECT_EQ(store.get_config("r1", "cfg-1").error().message(), "version not found");
  EXPECT_TRUE(store.list_versions("..").empty());
}

TEST_F(ConfigStoreTest, WriteFailureRecordsNothing) {
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/r1") << "a file where the router directory belongs";
  ConfigStore store(dir);
  auto got = store.save_config("r1", "x", "manual", "", "");
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().message().starts_with("write config: ")) << got.error().message();
  EXPECT_TRUE(store.list_versions("r1").empty());
}

TEST(ConfigHistoryDir, EnvironmentOrDefault) {
  ::unsetenv("CV_BGP_CONFIG_HISTORY");
  EXPECT_EQ(config_history_dir(), "/opt/cv-bgp/config-history");
  ::setenv("CV_BGP_CONFIG_HISTORY", "", 1);
  EXPECT_EQ(config_history_dir(), "/opt/cv-bgp/config-history");
  ::setenv("CV_BGP_CONFIG_HISTORY", "/var/lib/cv-bgp/history", 1);
  EXPECT_EQ(config_history_dir(), "/var/lib/cv-bgp/history");
  ::unsetenv("CV_BGP_CONFIG_HISTORY");
}

}  // namespace
}  // namespace cvbgp::junos
