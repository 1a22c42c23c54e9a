#include "base/log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include <fmt/chrono.h>
#include <nlohmann/json.hpp>

#include "base/text_quote.hpp"

namespace cvbgp::base::log {

namespace {

class FdSink final : public Sink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  ~FdSink() override {
    if (fd_ > 2) ::close(fd_);
  }
  void write(std::string_view line) override {
    const char* p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
      ssize_t n = ::write(fd_, p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        return;
      }
      p += n;
      left -= static_cast<std::size_t>(n);
    }
  }

 private:
  int fd_;
};

struct Logger {
  std::mutex mutex;  // one line at a time, and guards the sink swap
  std::atomic<Level> level{Level::debug};
  Format format = Format::json;
  std::shared_ptr<Sink> sink = std::make_shared<FdSink>(2);
  bool color = true;
};

Logger& logger() {
  static Logger instance;
  return instance;
}

bool color_wanted() {
  const char* v = std::getenv("NO_COLOR");
  return v == nullptr || *v == '\0';
}

std::string_view level_name(Level l) {
  switch (l) {
    case Level::debug: return "debug";
    case Level::info: return "info";
    case Level::warn: return "warn";
    case Level::error: return "error";
    case Level::fatal: return "fatal";
  }
  return "info";
}

std::string_view level_short(Level l) {
  switch (l) {
    case Level::debug: return "DBG";
    case Level::info: return "INF";
    case Level::warn: return "WRN";
    case Level::error: return "ERR";
    case Level::fatal: return "FTL";
  }
  return "INF";
}

std::string_view level_color(Level l) {
  switch (l) {
    case Level::debug: return "\x1b[33m";
    case Level::info: return "\x1b[32m";
    case Level::warn: return "\x1b[31m";
    case Level::error:
    case Level::fatal: return "\x1b[1m\x1b[31m";
  }
  return "";
}

// Texts come from peers, routers and requests: bytes that aren't UTF-8 are
// escaped rather than left to make the line unwritable.
nlohmann::ordered_json to_json(const Value& v) {
  return std::visit(
      [](const auto& x) -> nlohmann::ordered_json {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, Error>)
          return utf8_escaped(x.message());
        else if constexpr (std::is_same_v<T, std::string>)
          return utf8_escaped(x);
        else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
          auto list = nlohmann::ordered_json::array();
          for (const auto& item : x) list.push_back(utf8_escaped(item));
          return list;
        } else if constexpr (std::is_same_v<T, std::chrono::nanoseconds>)
          return static_cast<double>(x.count()) / 1e6;
        else
          return x;
      },
      v);
}

// A console value stays bare while it reads back unambiguously; anything with
// a separator, a quote, an escape or a byte to escape is quoted.
std::string console_text(const std::string& x) {
  if (!x.empty() && x.find_first_of(" \"=\\") == std::string::npos) {
    std::string escaped = log_escaped(x);
    if (escaped == x) return escaped;
  }
  return log_quoted(x);
}

std::string to_console(const Value& v) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, Error>)
          return log_escaped(x.message());
        else if constexpr (std::is_same_v<T, std::string>)
          return console_text(x);
        else if constexpr (std::is_same_v<T, std::chrono::nanoseconds>)
          return fmt::format("{}", static_cast<double>(x.count()) / 1e6);
        else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
          std::string out = "[";
          for (const auto& item : x) out += (out.size() > 1 ? "," : "") + log_quoted(item);
          return out + "]";
        }
        else if constexpr (std::is_same_v<T, bool>)
          return x ? "true" : "false";
        else
          return fmt::format("{}", x);
      },
      v);
}

std::tm local_tm(std::chrono::system_clock::time_point when) {
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

std::string rfc3339_local_seconds(std::chrono::system_clock::time_point when) {
  std::tm tm = local_tm(when);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  long off = tm.tm_gmtoff;
  if (off == 0) return std::string(buf) + "Z";
  char sign = off < 0 ? '-' : '+';
  off = off < 0 ? -off : off;
  return fmt::format("{}{}{:02}:{:02}", buf, sign, off / 3600, (off % 3600) / 60);
}

}  // namespace

std::shared_ptr<Sink> fd_sink(int fd) { return std::make_shared<FdSink>(fd); }

Level parse_level(std::string_view text) {
  if (text == "debug") return Level::debug;
  if (text == "warn") return Level::warn;
  if (text == "error") return Level::error;
  return Level::info;
}

void configure(Level level, Format format, std::shared_ptr<Sink> sink) {
  auto& l = logger();
  std::lock_guard lock(l.mutex);
  l.level = level;
  l.format = format;
  l.sink = std::move(sink);
  l.color = color_wanted();
}

void setup(std::string_view level_text, std::string_view format_text, std::string_view output) {
  Level level = parse_level(level_text);
  Format format = format_text == "json" ? Format::json : Format::console;
  configure(level, format, fd_sink(2));
  if (output.empty()) return;
  std::string path(output);
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    warn("Failed to open log file, using stderr",
         {{"error", Error(fmt::format("open {}: {}", path, std::strerror(errno)))}, {"path", path}});
    return;
  }
  configure(level, format, fd_sink(fd));
}

Level level() { return logger().level.load(); }

bool enabled(Level l) { return l >= logger().level.load(); }

std::string render(Format format, Level level, std::string_view message, Fields fields,
                   std::chrono::system_clock::time_point when, bool color) {
  if (format == Format::json) {
    nlohmann::ordered_json j;
    j["level"] = level_name(level);
    for (const auto& f : fields) j[utf8_escaped(f.name)] = to_json(f.value);
    j["time"] = rfc3339_local_seconds(when);
    j["message"] = utf8_escaped(message);
    std::string line = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    line.push_back('\n');
    return line;
  }
  std::tm tm = local_tm(when);
  int hour12 = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
  std::string line = fmt::format("{}:{:02}{} ", hour12, tm.tm_min, tm.tm_hour < 12 ? "AM" : "PM");
  if (color)
    line += fmt::format("{}{}\x1b[0m ", level_color(level), level_short(level));
  else
    line += fmt::format("{} ", level_short(level));
  line += log_escaped(message);
  for (const auto& f : fields) {
    if (color)
      line += fmt::format(" \x1b[36m{}=\x1b[0m{}", log_escaped(f.name), to_console(f.value));
    else
      line += fmt::format(" {}={}", log_escaped(f.name), to_console(f.value));
  }
  line.push_back('\n');
  return line;
}

void write(Level level, std::string_view message, Fields fields) {
  auto& l = logger();
  if (level < l.level.load()) return;
  auto now = std::chrono::system_clock::now();
  std::lock_guard lock(l.mutex);
  l.sink->write(render(l.format, level, message, fields, now, l.color));
}

void fatal(std::string_view message, Fields fields) {
  write(Level::fatal, message, fields);
  std::_Exit(1);
}

}  // namespace cvbgp::base::log
