// Captures what the process logger writes while it is alive (JSON lines).
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/log.hpp"

namespace cvbgp::test {

class LogCapture {
 public:
  explicit LogCapture(base::log::Level level = base::log::Level::debug) : sink_(std::make_shared<Memory>()) {
    base::log::configure(level, base::log::Format::json, sink_);
  }
  ~LogCapture() { base::log::configure(base::log::Level::info, base::log::Format::json, base::log::fd_sink(2)); }

  std::vector<std::string> lines() const {
    std::lock_guard lock(sink_->mutex);
    return sink_->lines;
  }
  // Parsed events, in order.
  std::vector<nlohmann::json> events() const {
    std::vector<nlohmann::json> out;
    for (const auto& l : lines()) out.push_back(nlohmann::json::parse(l, nullptr, false));
    return out;
  }
  // The events whose message equals `message`.
  std::vector<nlohmann::json> with_message(std::string_view message) const {
    std::vector<nlohmann::json> out;
    for (auto& e : events())
      if (e.is_object() && e.value("message", "") == message) out.push_back(e);
    return out;
  }
  bool contains(std::string_view text) const {
    for (const auto& l : lines())
      if (l.find(text) != std::string::npos) return true;
    return false;
  }

 private:
  struct Memory : base::log::Sink {
    mutable std::mutex mutex;
    std::vector<std::string> lines;
    void write(std::string_view line) override {
      std::lock_guard lock(mutex);
      std::string l(line);
      if (!l.empty() && l.back() == '\n') l.pop_back();
      lines.push_back(std::move(l));
    }
  };
  std::shared_ptr<Memory> sink_;
};

}  // namespace cvbgp::test
