#include "base/log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/chrono_literals.hpp"
#include "base/text_quote.hpp"

#include "support/log_capture.hpp"

namespace cvbgp::base::log {
namespace {

TEST(LogLevel, Mapping) {
  struct Case {
    const char* in;
    Level want;
  };
  const Case cases[] = {{"debug", Level::debug}, {"warn", Level::warn},     {"error", Level::error},
                        {"info", Level::info},   {"WARN", Level::info},     {"warning", Level::info},
                        {"trace", Level::info},  {"fatal", Level::info},    {"", Level::info}};
  for (const auto& c : cases) EXPECT_EQ(parse_level(c.in), c.want) << c.in;
}

TEST(LogRender, JsonFieldOrder) {
  auto when = std::chrono::system_clock::from_time_t(0);
  std::string line = render(Format::json, Level::warn, "Peer state change",
                            {{"peer", "192.0.2.1"}, {"asn", 65001u}, {"took", 1500ms}, {"error", Error("boom")}},
                            when, false);
  // level, then the fields as given, then time, then message.
  auto pos = [&](std::string_view s) { return line.find(s); };
  EXPECT_LT(pos("\"level\":\"warn\""), pos("\"peer\":\"192.0.2.1\""));
  EXPECT_LT(pos("\"peer\""), pos("\"asn\":65001"));
  EXPECT_LT(pos("\"asn\""), pos("\"took\":1500"));
  EXPECT_LT(pos("\"took\""), pos("\"error\":\"boom\""));
  EXPECT_LT(pos("\"error\""), pos("\"time\":"));
  EXPECT_LT(pos("\"time\""), pos("\"message\":\"Peer state change\""));
  EXPECT_EQ(line.back(), '\n');
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
}

TEST(LogRender, ConsoleForm) {
  std::tm tm{};
  tm.tm_year = 126;
  tm.tm_mon = 0;
  tm.tm_mday = 1;
  tm.tm_hour = 15;
  tm.tm_min = 4;
  tm.tm_isdst = -1;
  auto when = std::chrono::system_clock::from_time_t(std::mktime(&tm));
  std::string line = render(Format::console, Level::info, "Starting cv-bgp", {{"mode", "central"}}, when, false);
  EXPECT_EQ(line, "3:04PM INF Starting cv-bgp mode=central\n");
  std::string colored = render(Format::console, Level::error, "x", {}, when, true);
  EXPECT_NE(colored.find("\x1b["), std::string::npos);
}

// Values from requests and peers can hold line breaks and bytes that aren't
// UTF-8: each event stays one line, in both forms, and nothing throws.
TEST(LogRender, HostileTextStaysOneEscapedLine) {
  auto when = std::chrono::system_clock::from_time_t(0);
  const std::string hostile[] = {"a\nb", "a\r\n3:04PM INF forged", "bad\xc3(utf8", "\xff", "\x1b[2Jclear",
                                 std::string("nul\0tail", 8)};
  for (const auto& v : hostile) {
    for (auto format : {Format::json, Format::console}) {
      for (bool color : {false, true}) {
        std::string line;
        ASSERT_NO_THROW(line = render(format, Level::warn, "OAuth error " + v,
                                      {{"error", v}, {v, "name"}, {"list", std::vector<std::string>{v, "ok"}},
                                       {"err", Error("failed: " + v)}},
                                      when, color))
            << v;
        EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
        EXPECT_EQ(line.back(), '\n');
        EXPECT_EQ(line.find('\r'), std::string::npos) << line;
        EXPECT_EQ(line.find(std::string_view("\0", 1)), std::string::npos) << line;
        if (!color) {
          EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
        }
        if (format == Format::json) {
          auto j = nlohmann::json::parse(line);
          EXPECT_EQ(j["error"], utf8_escaped(v));
          EXPECT_EQ(j["message"], "OAuth error " + utf8_escaped(v));
        }
      }
    }
  }
}

TEST(LogRender, ConsoleQuotesWhatWouldBeAmbiguous) {
  auto when = std::chrono::system_clock::from_time_t(0);
  struct Case {
    std::string value;
    std::string shown;
  };
  const Case cases[] = {
      {"central", "v=central"},          {"", "v=\"\""},
      {"two words", "v=\"two words\""},  {"a=b", "v=\"a=b\""},
      {"a\nb", "v=\"a\\nb\""},           {"x\xc3", "v=\"x\\xc3\""},
      {"C:\\dir", "v=\"C:\\\\dir\""},    {"ünï", "v=ünï"},
  };
  for (const auto& c : cases) {
    auto line = render(Format::console, Level::info, "m", {{"v", c.value}}, when, false);
    EXPECT_TRUE(line.ends_with(" " + c.shown + "\n")) << line;
  }
  auto list = render(Format::console, Level::info, "m", {{"v", std::vector<std::string>{"a b", "c\n"}}}, when, false);
  EXPECT_TRUE(list.ends_with(" v=[\"a b\",\"c\\n\"]\n")) << list;
}

TEST(LogFilter, BelowLevelIsDropped) {
  test::LogCapture capture(Level::warn);
  info("hidden");
  warn("shown");
  EXPECT_FALSE(capture.contains("hidden"));
  EXPECT_TRUE(capture.contains("shown"));
}

class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("cvbgp-log-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    configure(Level::info, Format::json, fd_sink(2));
    std::filesystem::remove_all(dir_);
  }
  static std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::filesystem::path dir_;
};

TEST_F(LogFileTest, AppendsToExistingFileWithMode0644) {
  auto path = dir_ / "daemon.log";
  { std::ofstream(path) << "old line\n"; }
  setup("info", "json", path.string());
  info("new line", {{"k", "v"}});
  configure(Level::info, Format::json, fd_sink(2));  // closes the file
  std::string text = slurp(path);
  EXPECT_EQ(text.rfind("old line\n", 0), 0u);
  EXPECT_NE(text.find("\"message\":\"new line\""), std::string::npos);

  auto created = dir_ / "fresh.log";
  ::umask(022);
  setup("info", "console", created.string());
  info("x");
  configure(Level::info, Format::json, fd_sink(2));
  auto perms = std::filesystem::status(created).permissions();
  EXPECT_EQ(perms & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                std::filesystem::perms::group_read | std::filesystem::perms::others_read);
}

TEST_F(LogFileTest, UnopenablePathWarnsAndStaysOnStderr) {
  // Redirect stderr into a file to read what setup() wrote there.
  auto err_path = dir_ / "stderr.txt";
  int saved = ::dup(2);
  int fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(fd, 2);
  ::close(fd);
  setup("info", "json", (dir_ / "missing-dir" / "x.log").string());
  info("after");
  configure(Level::info, Format::json, fd_sink(saved));
  ::dup2(saved, 2);
  std::string text = slurp(err_path);
  EXPECT_NE(text.find("\"level\":\"warn\""), std::string::npos);
  EXPECT_NE(text.find("Failed to open log file, using stderr"), std::string::npos);
  EXPECT_NE(text.find("missing-dir"), std::string::npos);
  EXPECT_NE(text.find("after"), std::string::npos);
}

TEST(LogConcurrency, WholeLines) {
  test::LogCapture capture(Level::info);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) info("line", {{"thread", t}, {"i", i}});
    });
  for (auto& th : threads) th.join();
  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1600u);
  for (const auto& l : lines) {
    EXPECT_EQ(l.front(), '{');
    EXPECT_EQ(l.back(), '}');
  }
}

}  // namespace
}  // namespace cvbgp::base::log
