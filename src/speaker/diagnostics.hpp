// The speaker's own log lines: console form, to the sink the caller gave
// (stderr by default), never through the process logger.
#pragma once

#include <memory>
#include <string_view>

#include "base/log.hpp"

namespace cvbgp::speaker {

class Diagnostics {
 public:
  explicit Diagnostics(std::shared_ptr<base::log::Sink> sink);
  void write(base::log::Level level, std::string_view message, base::log::Fields fields = {}) const;
  void info(std::string_view message, base::log::Fields fields = {}) const {
    write(base::log::Level::info, message, fields);
  }
  void warn(std::string_view message, base::log::Fields fields = {}) const {
    write(base::log::Level::warn, message, fields);
  }
  void debug(std::string_view message, base::log::Fields fields = {}) const {
    write(base::log::Level::debug, message, fields);
  }

 private:
  std::shared_ptr<base::log::Sink> sink_;
};

}  // namespace cvbgp::speaker
