// The process-wide structured, levelled logger.
//
//   log::info("Peer state change", {{"peer", address}, {"state", "ESTABLISHED"}});
//
// Fields keep the order they are given in. Thread-safe: each event is written
// as one whole line. setup() is called once at start-up, before any task runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"

namespace cvbgp::base::log {

enum class Level { debug, info, warn, error, fatal };

using Value = std::variant<std::string, std::int64_t, std::uint64_t, bool, double, std::vector<std::string>,
                           std::chrono::nanoseconds, Error>;

struct Field {
  std::string name;
  Value value;

  Field(std::string_view n, std::string_view v) : name(n), value(std::string(v)) {}
  Field(std::string_view n, const char* v) : name(n), value(std::string(v)) {}
  Field(std::string_view n, const std::string& v) : name(n), value(v) {}
  Field(std::string_view n, bool v) : name(n), value(v) {}
  Field(std::string_view n, double v) : name(n), value(v) {}
  Field(std::string_view n, std::vector<std::string> v) : name(n), value(std::move(v)) {}
  Field(std::string_view n, const Error& e) : name(n), value(e) {}
  template <typename Rep, typename Period>
  Field(std::string_view n, std::chrono::duration<Rep, Period> d)
      : name(n), value(std::chrono::duration_cast<std::chrono::nanoseconds>(d)) {}
  template <typename T>
    requires std::is_integral_v<T> && (!std::is_same_v<T, bool>)
  Field(std::string_view n, T v) : name(n) {
    if constexpr (std::is_signed_v<T>)
      value = static_cast<std::int64_t>(v);
    else
      value = static_cast<std::uint64_t>(v);
  }
};

using Fields = std::initializer_list<Field>;

enum class Format { json, console };

// Where lines go. Tests install their own to read what was logged.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void write(std::string_view line) = 0;  // one whole line, with its newline
};

// Writes to a file descriptor (stderr or an opened file) with one write(2) per line.
std::shared_ptr<Sink> fd_sink(int fd);

// "debug", "warn", "error" exactly; anything else is info.
Level parse_level(std::string_view text);

// Configures the process logger from the `logging` section: level, "json" or
// console form, optional file opened for appending (mode 0644). On a file that
// can't be opened, warns "Failed to open log file, using stderr" and stays on stderr.
void setup(std::string_view level, std::string_view format, std::string_view output);

// Lower-level control, used by setup() and by tests.
void configure(Level level, Format format, std::shared_ptr<Sink> sink);
Level level();
bool enabled(Level level);

void write(Level level, std::string_view message, Fields fields = {});
// Renders one event in the given form, with its newline (exposed for tests).
std::string render(Format format, Level level, std::string_view message, Fields fields,
                   std::chrono::system_clock::time_point when, bool color);

inline void debug(std::string_view message, Fields fields = {}) { write(Level::debug, message, fields); }
inline void info(std::string_view message, Fields fields = {}) { write(Level::info, message, fields); }
inline void warn(std::string_view message, Fields fields = {}) { write(Level::warn, message, fields); }
inline void error(std::string_view message, Fields fields = {}) { write(Level::error, message, fields); }
// Writes the line and ends the process with status 1 (start-up only).
[[noreturn]] void fatal(std::string_view message, Fields fields = {});

}  // namespace cvbgp::base::log

namespace cvbgp {
// Every package writes log::info(...) without an alias of its own.
namespace log = base::log;
}  // namespace cvbgp
